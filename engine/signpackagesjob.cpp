/*
 * Signs packages that are already in the repository and puts the signed files back in their place.
 * run goes through the list, and signRepoPackage has m_adder sign each pool file and add the
 * result as a replacement. The same m_adder serves the whole job, because it remembers which
 * entries were replaced along with an earlier one and holds back the index export until the end. A
 * package that fails does not end the loop; its name is just missing from the final message.
 */
#include "engine/signpackagesjob.h"

#include "engine/jobframe.h"
#include "engine/removepackagesjob.h"
#include "engine/reposhell.h"

#include <QFileInfo>

SignPackagesJob::SignPackagesJob(RepoShell &shell)
    : m_shell(shell)
    , m_adder(shell)
{
}

int SignPackagesJob::run(const QList<PackageInfoPtr> &packages, const QString &keyId)
{
    JobFrame frame(&m_shell, packages.size() == 1 ? RepoShell::tr("Package signing")
                                                  : RepoShell::tr("Packages signing"));
    QStringList signedNames;
    // An empty list is never reported as stopped.
    bool stopped = !packages.isEmpty() && frame.stopRequested();
    for (int i = 0; !stopped && i < packages.size(); ++i) {
        const PackageInfoPtr &package = packages.at(i);
        const int result = signRepoPackage(package, keyId);
        frame.itemDone();
        if (m_shell.processedCount() == 1) {
            frame.setRange(packages.size());
        }
        if (result == RepoShell::SUCCESS) {
            signedNames.append(RemovePackagesJob::shownName(package));
        }
        // Asked only while packages remain: with three packages, after the first and the second. A
        // stop requested during the last one therefore does not turn a finished job into a stopped
        // one.
        if (i + 1 < packages.size() && frame.stopRequested()) {
            stopped = true;
        }
    }
    // Runs after a stop as well, so that the indexes cover the packages signed up to then.
    m_adder.exportIndexes();

    const QString joined = signedNames.join(QStringLiteral(", "));
    if (stopped) {
        // %n is the size of the whole list, %1 the number signed: "2 of 5 package(s) is signed: a,
        // b".
        return frame.end(
            JOB_GENERAL,
            RepoShell::tr("Operation stopped. %1 of %n package(s) is signed: %2", nullptr, packages.size())
                .arg(QString::number(signedNames.size()), joined),
            RepoShell::CANCEL);
    }
    return frame.end(JOB_GENERAL,
                     RepoShell::tr("%n package(s) is signed: %1", nullptr, signedNames.size()).arg(joined),
                     RepoShell::SUCCESS);
}

int SignPackagesJob::signRepoPackage(const PackageInfoPtr &package, const QString &keyId)
{
    if (!package) {
        return RepoShell::PACKAGE_UNSIGNED;
    }
    // Signed already, together with another architecture that shares its pool file.
    if (m_adder.m_replacedTogether.remove(
            AddPackagesJob::unitKey(package->component, package->architecture, package->name))) {
        // The look-up also takes the mark away, so it answers for this entry once.
        return RepoShell::SUCCESS;
    }
    // The record shared with the views is left alone; the signed one replaces it in the engine's list.
    const PackageInfoPtr record = PackageInfoPtr::create(*package);
    // Only the copy gets the default section; the caller's record keeps its empty one.
    if (record->section.isEmpty()) {
        record->section = QStringLiteral("misc");
    }
    // Checked before signing, so an invalid record fails without any work on its file.
    const QString invalid = m_adder.validationError(record);
    if (!invalid.isEmpty()) {
        emit m_shell.critical(RepoShell::tr("Failed to sign package %1!").arg(package->name), invalid,
                              RepoShell::CRITICAL);
        return RepoShell::PACKAGE_UNSIGNED;
    }
    PackageSource source;
    source.path = m_shell.packageFilePath(package->name, package->component, package->architecture);
    // suffix takes what follows the last dot, so the dots of a version do no harm:
    // foo_1.2_amd64.deb gives "deb".
    source.type = QFileInfo(source.path).suffix();
    source.poolName = QFileInfo(source.path).fileName();
    source.sign = true;
    source.keyId = keyId;
    if (!m_adder.ensureSigned(source, package->name)) {
        return RepoShell::PACKAGE_UNSIGNED;
    }
    if (source.type != QLatin1String("deb") && source.type != QLatin1String("udeb")) {
        // Once ensureSigned has succeeded, each way out of this function has to call
        // discardSource.
        m_adder.discardSource(source);
        emit m_shell.critical(RepoShell::tr("Failed to sign package %1!").arg(package->name),
                              RepoShell::tr("%1 is not a package file.").arg(source.path),
                              RepoShell::CRITICAL);
        return RepoShell::PACKAGE_UNSIGNED;
    }
    const RepoShell::ErrorCode result = m_adder.addUnit(source, record, true);
    m_adder.discardSource(source);
    // The signed file is in the repository, even when its indexes could not be signed (reported at the end).
    if (result == RepoShell::SUCCESS || result == RepoShell::PACKAGE_GPGERROR) {
        // Counting the signing error as success keeps the package in the list of signed names.
        return RepoShell::SUCCESS;
    }
    // Every other result of addUnit, a skipped inclusion included, becomes ERROR. run treats both
    // values alike, as not signed.
    return result == RepoShell::PACKAGE_UNSIGNED ? int(RepoShell::PACKAGE_UNSIGNED) : int(RepoShell::ERROR);
}
