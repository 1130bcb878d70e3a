/*
 * Prepares a repository directory with a ready-made Packages index, without running reprepro or
 * building any package. makeRepository writes the directories and conf/distributions, then tries
 * to fill the index from the apt lists of the machine and falls back to generated text. Both ways
 * write to the same path, and the returned Source tells the caller which one supplied the data.
 * Results from the two sources are not directly comparable, since the machine's index varies with
 * its release while the generated one is the same each time.
 */
#pragma once

// The repository the opening benchmarks read: one architecture and component whose index is the machine's
// Debian main index, decompressed, or a generated one of the same size and field mix.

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

// The machine's Debian main index, decompressed; false when there is none.
inline bool copyMachineIndex(const QString &target)
{
    const QDir lists(QStringLiteral("/var/lib/apt/lists"));
    // QDir::Size sorts the largest file first, so the fullest index is tried first. The trailing
    // star also admits compressed lists, such as names ending in Packages.lz4.
    const QStringList candidates =
        lists.entryList({QStringLiteral("*_dists_*_main_binary-amd64_Packages*")}, QDir::Files, QDir::Size);
    for (const QString &candidate : candidates) {
        if (candidate.contains(QStringLiteral("security")) || candidate.contains(QStringLiteral("updates"))) {
            continue;
        }
        QProcess cat;
        cat.setStandardInputFile(QProcess::nullDevice());
        cat.setStandardOutputFile(target);
        // apt-helper unpacks whichever compression apt chose for its lists. The output file is
        // truncated at each start, so a later candidate replaces what a rejected one left.
        cat.start(QStringLiteral("/usr/lib/apt/apt-helper"),
                  {QStringLiteral("cat-file"), lists.filePath(candidate)});
        // An index of a million bytes or less is too small for this benchmark, so the next
        // candidate is tried.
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
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    // Declared after the file, so it is destroyed first and flushes its buffer while the file is
    // still open.
    QTextStream out(&file);
    // The fixed seed yields the same index on each run, which keeps timings comparable.
    QRandomGenerator random(42);
    const QStringList sections = {QStringLiteral("admin"), QStringLiteral("libs"),  QStringLiteral("net"),
                                  QStringLiteral("utils"), QStringLiteral("devel"), QStringLiteral("python"),
                                  QStringLiteral("doc"),   QStringLiteral("x11")};
    const QStringList prefixes = {QStringLiteral("lib"), QStringLiteral("python3-"), QStringLiteral("node-"),
                                  QStringLiteral("golang-"), QString()};
    for (int i = 0; i < 63000; ++i) {
        // The five prefixes take turns: 0 gives libpkg0, 1 gives python3-pkg1, and 4 gives plain
        // pkg4. The running number keeps the names unique.
        const QString name = prefixes.at(i % prefixes.size()) + QStringLiteral("pkg%1").arg(i);
        out << "Package: " << name << "\nSource: src" << i / 3 << "\nVersion: 1." << i % 17 << "-" << i % 5
            << "\nInstalled-Size: " << random.bounded(100000) << "\nMaintainer: Maint " << i % 300 << " <m"
            << i % 300 << "@example.org>\nArchitecture: amd64\nDepends: libc6 (>= 2.34), pkg"
            << random.bounded(63000) << " | pkg" << random.bounded(63000) << ", libfoo" << i % 50
            << " (<< 3)\nDescription: package number " << i
            << "\nSection: " << sections.at(i % sections.size())
            << "\nPriority: optional\nFilename: pool/main/p/" << name << "/" << name
            << "_1.0_amd64.deb\nSize: " << random.bounded(1000000) << "\nSHA256: "
            << "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n\n";
    }
}

// Makes the repository at path; tells where its index came from.
inline Source makeRepository(const QString &path)
{
    const QString indexDir = path + QStringLiteral("/dists/bench/main/binary-amd64");
    QDir().mkpath(indexDir);
    QDir().mkpath(path + QStringLiteral("/conf"));
    QFile conf(path + QStringLiteral("/conf/distributions"));
    if (conf.open(QIODevice::WriteOnly)) {
        conf.write("Origin: Debian\nCodename: bench\nSuite: stable\nVersion: 1\nArchitectures: amd64\n"
                   "Components: main\nUDebComponents: main\n");
        conf.close();
    }
    const QString index = indexDir + QStringLiteral("/Packages");
    if (copyMachineIndex(index)) {
        return MachineIndex;
    }
    generateIndex(index);
    return GeneratedIndex;
}

} // namespace BenchIndex
