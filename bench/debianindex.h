#pragma once

// The machine's Debian main index for the benchmarks that open a repository of Debian's size, or a
// generated index of the same size and field mix where the machine has none, and the one-architecture,
// one-component repository they read it from.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace BenchIndex {

enum Source { MachineIndex, GeneratedIndex };

// What a generated index holds besides the fields every benchmark reads.
struct GeneratedShape
{
    // Put before the names in turn ("lib", "python3-", ...); none gives "pkg<n>" throughout.
    QStringList namePrefixes;
    // Multi-Arch, Homepage, Description-md5, Tag and MD5sum, as in Debian's own index.
    bool descriptiveFields = true;
};

// The shape the window benchmarks use: names with Debian's common prefixes, which their search keystrokes
// filter on, and no descriptive fields.
inline GeneratedShape windowShape()
{
    return {{QStringLiteral("lib"), QStringLiteral("python3-"), QStringLiteral("node-"),
             QStringLiteral("golang-"), QString()},
            false};
}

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
inline void generateIndex(const QString &target, const GeneratedShape &shape = GeneratedShape())
{
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    QTextStream out(&file);
    QRandomGenerator random(42);
    const char *const sections[] = {"admin", "libs", "net", "utils", "devel", "python", "doc", "x11"};
    for (int i = 0; i < 63000; ++i) {
        const QString prefix =
            shape.namePrefixes.isEmpty() ? QString() : shape.namePrefixes.at(i % shape.namePrefixes.size());
        const QString name = prefix + QStringLiteral("pkg%1").arg(i);
        out << "Package: " << name << "\nSource: src" << i / 3 << "\nVersion: 1." << i % 17 << "-" << i % 5
            << "\nInstalled-Size: " << random.bounded(100000) << "\nMaintainer: Maint " << i % 300 << " <m"
            << i % 300 << "@example.org>\nArchitecture: amd64\nDepends: libc6 (>= 2.34), pkg"
            << random.bounded(63000) << " | pkg" << random.bounded(63000) << ", libfoo" << i % 50
            << " (<< 3)\nDescription: package number " << i;
        if (shape.descriptiveFields) {
            out << "\nMulti-Arch: foreign\nHomepage: https://example.org/" << name
                << "\nDescription-md5: 0123456789abcdef0123456789abcdef\nTag: role::program, use::testing";
        }
        out << "\nSection: " << sections[i % 8] << "\nPriority: optional\nFilename: pool/main/p/" << name
            << "/" << name << "_1.0_amd64.deb\nSize: " << random.bounded(1000000);
        if (shape.descriptiveFields) {
            out << "\nMD5sum: 0123456789abcdef0123456789abcdef";
        }
        out << "\nSHA256: "
            << "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n\n";
    }
}

// The index of the repository at `path`: its only architecture and component.
inline QString indexFile(const QString &path)
{
    return path + QStringLiteral("/dists/bench/main/binary-amd64/Packages");
}

// Makes the repository at `path`, codename "bench", with the machine's index or, where there is none, one
// generated in `shape`; tells where its index came from.
inline Source makeRepository(const QString &path, const GeneratedShape &shape = GeneratedShape())
{
    const QString index = indexFile(path);
    QDir().mkpath(QFileInfo(index).absolutePath());
    QDir().mkpath(path + QStringLiteral("/conf"));
    QFile conf(path + QStringLiteral("/conf/distributions"));
    if (conf.open(QIODevice::WriteOnly)) {
        conf.write("Origin: Debian\nCodename: bench\nSuite: stable\nVersion: 1\nArchitectures: amd64\n"
                   "Components: main\nUDebComponents: main\n");
        conf.close();
    }
    if (copyMachineIndex(index)) {
        return MachineIndex;
    }
    generateIndex(index, shape);
    return GeneratedIndex;
}

} // namespace BenchIndex
