#pragma once

// Fixtures of the benchmarks that add and remove packages: a home of their own and many small packages
// made with the test kit.

#include "tests/support/debbuilder.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>
#include <QtConcurrent>

#include <cstdio>

namespace BenchPackages {

// The engine reads keys and writes its dependency store: in a home of its own below `work`, not the user's.
// False (with a line on standard error) when `work` could not be made.
inline bool useOwnHome(const QTemporaryDir &work)
{
    if (!work.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return false;
    }
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "GNUPGHOME"}) {
        const QString directory = work.filePath(QString::fromLatin1(variable).toLower());
        QDir().mkpath(directory);
        QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(variable, directory.toLocal8Bit());
    }
    return true;
}

// Builds the packages <prefix>0 to <prefix><count - 1> into `directory`, side by side; a package that fails
// leaves an empty name in its place (and a line on standard error).
inline QStringList buildPackages(const QString &prefix, int count, const QString &directory)
{
    QVector<QFuture<QString>> builds;
    builds.reserve(count);
    for (int i = 0; i < count; ++i) {
        builds.append(QtConcurrent::run([prefix, i, directory] {
            DebSpec spec;
            spec.name = QStringLiteral("%1%2").arg(prefix).arg(i);
            spec.version = QStringLiteral("1.%1-1").arg(i % 17);
            spec.section = i % 5 ? QStringLiteral("utils") : QStringLiteral("libs");
            spec.priority = QStringLiteral("optional");
            spec.depends = QStringLiteral("libc6 (>= 2.34)");
            QString error;
            const QString file = DebBuilder::build(spec, directory, &error);
            if (file.isEmpty()) {
                std::fprintf(stderr, "building %s failed: %s\n", qPrintable(spec.name), qPrintable(error));
            }
            return file;
        }));
    }
    QStringList files;
    for (QFuture<QString> &build : builds) {
        files.append(build.result());
    }
    return files;
}

} // namespace BenchPackages
