#pragma once

// Fixtures shared by the tests of adding, removing and signing packages.

#include "engine/reposhell.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/temprepo.h"
#include "tests/support/toolrunner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace AddTest {

inline QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Every file below the repository's pool, with its checksum.
inline QMap<QString, QByteArray> poolSnapshot(const QString &repoPath)
{
    QMap<QString, QByteArray> files;
    const QString pool = repoPath + QStringLiteral("/pool");
    QDirIterator it(pool, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(pool.size() + 1), sha256(path));
    }
    return files;
}

// `reprepro list`, sorted, as "component|architecture: name version".
inline QStringList listing(TempRepo &repo)
{
    QStringList lines;
    bool ok = false;
    const QList<RepoEntry> entries = repo.entries(&ok);
    for (const RepoEntry &entry : entries) {
        lines.append(QStringLiteral("%1|%2: %3 %4")
                         .arg(entry.component, entry.architecture, entry.name, entry.version));
    }
    lines.sort();
    if (!ok) {
        lines.prepend(QStringLiteral("(reprepro list failed: %1)").arg(repo.lastError()));
    }
    return lines;
}

// The text of every Packages index of the repository.
inline QString indexText(const QString &repoPath)
{
    QString text;
    QDirIterator it(repoPath + QStringLiteral("/dists"), {QStringLiteral("Packages")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(file.readAll());
        }
    }
    return text;
}

// What the exported indexes say, in the form of listing(): the indexes agree with the database when the two
// are equal.
inline QStringList indexListing(const QString &repoPath, const QString &codename)
{
    QStringList lines;
    const QString base = QStringLiteral("%1/dists/%2/").arg(repoPath, codename);
    QDirIterator it(base, {QStringLiteral("Packages")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QStringList parts = path.mid(base.size()).split(QLatin1Char('/'));
        if (parts.size() < 3) {
            continue;
        }
        const QString component = parts.first();
        const QString architecture = parts.at(parts.size() - 2).mid(QStringLiteral("binary-").size());
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        QString name;
        const QStringList text = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString &line : text) {
            if (line.startsWith(QLatin1String("Package: "))) {
                name = line.mid(9).trimmed();
            } else if (line.startsWith(QLatin1String("Version: ")) && !name.isEmpty()) {
                lines.append(
                    QStringLiteral("%1|%2: %3 %4").arg(component, architecture, name, line.mid(9).trimmed()));
                name.clear();
            }
        }
    }
    lines.sort();
    return lines;
}

// The pool file (relative to the repository) of each architecture's entry of a package.
inline QMap<QString, QString> fileKeys(TempRepo &repo, const QString &name)
{
    QMap<QString, QString> keys;
    repo.reprepro({QStringLiteral("--list-format"), QStringLiteral("${$architecture} ${$filekey}\\n"),
                   QStringLiteral("listfilter"), repo.codename(),
                   QStringLiteral("Package (== %1)").arg(name)});
    const QStringList lines = repo.lastOutput().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 2) {
            keys.insert(parts.at(0), parts.at(1));
        }
    }
    return keys;
}

// The members of an ar archive.
inline QStringList arMembers(const QString &path)
{
    const ToolResult result = ToolRunner::run(QStringLiteral("ar"), {QStringLiteral("t"), path});
    return result.ok ? result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

// Checks the debsigs origin signature of a package with gpg in the given home: true when it is a good
// signature of the package's members by the key with that fingerprint.
inline bool originSignatureVerifies(const QString &package, const QString &gnupgHome,
                                    const QString &fingerprint, const QString &workDir, QString *why)
{
    const QStringList members = arMembers(package);
    if (!members.contains(QStringLiteral("_gpgorigin"))) {
        *why = QStringLiteral("no _gpgorigin in %1: %2").arg(package, members.join(QLatin1Char(' ')));
        return false;
    }
    QStringList signedMembers;
    for (const QString &member : members) {
        if (member == QLatin1String("debian-binary") || member.startsWith(QLatin1String("control.tar")) ||
            member.startsWith(QLatin1String("data.tar"))) {
            signedMembers.append(member);
        }
    }
    const QString signature = workDir + QStringLiteral("/origin.sig");
    const QString content = workDir + QStringLiteral("/origin.data");
    const QString command = QStringLiteral("ar p \"$1\" _gpgorigin > \"$2\" && ar p \"$1\" %1 > \"$3\"")
                                .arg(signedMembers.join(QLatin1Char(' ')));
    const ToolResult extract =
        ToolRunner::run(QStringLiteral("sh"),
                        {QStringLiteral("-c"), command, QStringLiteral("sh"), package, signature, content});
    if (!extract.ok) {
        *why = extract.error;
        return false;
    }
    const ToolResult verify =
        ToolRunner::run(QStringLiteral("gpg"),
                        {QStringLiteral("--batch"), QStringLiteral("--status-fd"), QStringLiteral("1"),
                         QStringLiteral("--verify"), signature, content},
                        ToolRunner::environmentWith(QStringLiteral("GNUPGHOME"), gnupgHome));
    const bool valid = verify.ok && verify.output.contains(QStringLiteral("VALIDSIG")) &&
                       verify.output.contains(fingerprint);
    if (!valid) {
        *why = verify.error + verify.output;
    }
    return valid;
}

// Answers the add job's replacement questions from the test thread with a fixed rule value.
class ReplacementResponder : public QObject
{
public:
    ReplacementResponder(RepoShell *shell, int answer)
        : m_answer(answer)
    {
        connect(
            shell, &RepoShell::requestForReplacementHandlingByUser, this,
            [this](RepoShell::ErrorCode code, PackageReplacementRules *rule, PackageInfoPtr package,
                   bool singlePackage) {
                asked.append(QStringLiteral("%1 %2 %3 %4")
                                 .arg(int(code))
                                 .arg(package->name, package->architecture,
                                      singlePackage ? QStringLiteral("single") : QStringLiteral("several")));
                if (onQuestion) {
                    onQuestion();
                }
                *rule = answers.isEmpty() ? m_answer : answers.takeFirst();
            },
            Qt::BlockingQueuedConnection);
    }
    QStringList asked;
    // Answers for the first questions, in order; then the fixed one.
    QList<int> answers;
    std::function<void()> onQuestion;

private:
    int m_answer;
};

// The names of the packages that a spy on packageAdded, packageChanged or packageRemoved saw, as
// "name version architecture".
inline QStringList announced(const QSignalSpy &spy)
{
    QStringList names;
    for (const QList<QVariant> &arguments : spy) {
        const PackageInfoPtr package = arguments.first().value<PackageInfoPtr>();
        names.append(QStringLiteral("%1 %2 %3").arg(package->name, package->version, package->architecture));
    }
    names.sort();
    return names;
}

// The texts and detailed texts a spy on RepoShell::critical saw, for failure messages.
inline QString criticalTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &arguments : spy) {
        texts.append(arguments.at(0).toString() + QStringLiteral(" / ") + arguments.at(1).toString());
    }
    return texts.join(QLatin1Char('\n'));
}

// The engine's own records, as "component|architecture: name version", sorted.
inline QStringList records(const RepoShell &shell)
{
    QStringList lines;
    for (int i = 0; i < shell.packagesCount(); ++i) {
        const PackageInfoPtr package = shell.packageAt(i);
        lines.append(QStringLiteral("%1|%2: %3 %4")
                         .arg(package->component, package->architecture, package->name, package->version));
    }
    lines.sort();
    return lines;
}

inline DebSpec spec(const QString &name, const QString &version,
                    const QString &architecture = QStringLiteral("amd64"))
{
    DebSpec deb;
    deb.name = name;
    deb.version = version;
    deb.architecture = architecture;
    deb.section = QStringLiteral("utils");
    deb.priority = QStringLiteral("optional");
    return deb;
}

// Opens the repository in the engine and waits for the open job.
inline bool openRepository(RepoShell &shell, const QString &path)
{
    shell.openRepo(path);
    return waitForJobs(shell) && shell.result() == RepoShell::SUCCESS;
}

} // namespace AddTest
