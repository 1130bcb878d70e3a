#pragma once

// The machine's Debian main index for the benchmarks that open a repository of Debian's size, or a
// generated index of the same size and field mix where the machine has none.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTextStream>

namespace BenchIndex {

// The machine's Debian main index, decompressed; false when there is none.
inline bool copyMachineIndex(const QString &target)
{
    const QDir lists(QStringLiteral("/var/lib/apt/lists"));
    const QStringList candidates =
        lists.entryList({QStringLiteral("*_dists_*_main_binary-amd64_Packages*")}, QDir::Files, QDir::Size);
    for (const QString &candidate : candidates) {
        if (candidate.contains(QStringLiteral("security")) || candidate.contains(QStringLiteral("updates"))) {
            continue;
        }
        QProcess cat;
        cat.setStandardInputFile(QProcess::nullDevice());
        cat.setStandardOutputFile(target);
        cat.start(QStringLiteral("/usr/lib/apt/apt-helper"),
                  {QStringLiteral("cat-file"), lists.filePath(candidate)});
        if (cat.waitForFinished(-1) && cat.exitStatus() == QProcess::NormalExit && cat.exitCode() == 0 &&
            QFileInfo(target).size() > 1000000) {
            return true;
        }
    }
    return false;
}

// About 63,000 stanzas with the field mix of a Debian index.
inline void generateIndex(const QString &target)
{
    QFile file(target);
    file.open(QIODevice::WriteOnly);
    QTextStream out(&file);
    QRandomGenerator random(42);
    const char *const sections[] = {"admin", "libs", "net", "utils", "devel", "python", "doc", "x11"};
    for (int i = 0; i < 63000; ++i) {
        const QString name = QStringLiteral("pkg%1").arg(i);
        out << "Package: " << name << "\nSource: src" << i / 3 << "\nVersion: 1." << i % 17 << "-" << i % 5
            << "\nInstalled-Size: " << random.bounded(100000) << "\nMaintainer: Maint " << i % 300 << " <m"
            << i % 300 << "@example.org>\nArchitecture: amd64\nDepends: libc6 (>= 2.34), pkg"
            << random.bounded(63000) << " | pkg" << random.bounded(63000) << ", libfoo" << i % 50
            << " (<< 3)\nDescription: package number " << i
            << "\nMulti-Arch: foreign\nHomepage: https://example.org/" << name
            << "\nDescription-md5: 0123456789abcdef0123456789abcdef\nTag: role::program, use::testing\n"
            << "Section: " << sections[i % 8] << "\nPriority: optional\nFilename: pool/main/p/" << name << "/"
            << name << "_1.0_amd64.deb\nSize: " << random.bounded(1000000)
            << "\nMD5sum: 0123456789abcdef0123456789abcdef\nSHA256: "
            << "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n\n";
    }
}

} // namespace BenchIndex
