#pragma once

// The file: apt sources the apt benchmarks write: index files and the Release file that lists them.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>

namespace FileSource {

// Writes `data` to `path`, making its directory first.
inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The suite `suite` below root/dists: each index (its path below the suite, such as
// "main/binary-amd64/Packages", and its text) and a Release file naming the suite, its architectures and
// components and each index with its SHA256.
inline bool writeSuite(const QString &root, const QByteArray &suite, const QByteArray &architectures,
                       const QByteArray &components, const QList<QPair<QByteArray, QByteArray>> &indexes)
{
    const QString dists = root + QStringLiteral("/dists/") + QString::fromLatin1(suite);
    QByteArray release = "Origin: Bench\nLabel: Bench\nSuite: " + suite + "\nCodename: " + suite +
                         "\nArchitectures: " + architectures + "\nComponents: " + components +
                         "\nDate: Mon, 01 Jan 2024 00:00:00 UTC\nSHA256:\n";
    for (const auto &index : indexes) {
        if (!writeFile(dists + QLatin1Char('/') + QString::fromLatin1(index.first), index.second)) {
            return false;
        }
        release += " " + QCryptographicHash::hash(index.second, QCryptographicHash::Sha256).toHex() + " " +
                   QByteArray::number(index.second.size()) + " " + index.first + "\n";
    }
    return writeFile(dists + QStringLiteral("/Release"), release);
}

} // namespace FileSource
