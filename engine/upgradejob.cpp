#include "engine/upgradejob.h"

#include "engine/addpackagesjob.h"
#include "engine/dependschecker.h"
#include "engine/engineconstants.h"
#include "engine/jobframe.h"
#include "engine/processutils.h"
#include "engine/reposhell.h"
#include "engine/validation.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// While it lives, a stop ends the engine's apt queries early.
class QueryStop
{
public:
    QueryStop(AptUtils &apt, const std::atomic<bool> *stop)
        : m_apt(apt)
    {
        m_apt.setStopFlag(stop);
    }
    ~QueryStop() { m_apt.setStopFlag(nullptr); }
    QueryStop(const QueryStop &) = delete;
    QueryStop &operator=(const QueryStop &) = delete;

private:
    AptUtils &m_apt;
};

} // namespace

UpgradeJob::UpgradeJob(RepoShell &shell)
    : m_shell(shell)
{
}

QString UpgradeJob::newestVersion(const QList<AptUtils::SourceVersion> &versions)
{
    QString best;
    for (const AptUtils::SourceVersion &candidate : versions) {
        if (!Validation::isVersion(candidate.version) || candidate.version == best) {
            continue;
        }
        bool valid = false;
        if (best.isEmpty() ||
            (DependsChecker::compareVersions(best, candidate.version, &valid) < 0 && valid)) {
            best = candidate.version;
        }
    }
    return best;
}

bool UpgradeJob::readCandidates(const QList<PackageInfoPtr> &packages, Tables *tables)
{
    // One query per architecture, for all names of that architecture at once.
    QHash<QString, QStringList> names;
    QHash<QString, QSet<QString>> seen;
    for (const PackageInfoPtr &package : packages) {
        QSet<QString> &known = seen[package->architecture];
        if (!known.contains(package->name)) {
            known.insert(package->name);
            names[package->architecture].append(package->name);
        }
    }
    AptUtils &apt = *m_shell.m_aptUtils;
    const QString native = nativeArchitecture();
    QueryStop stop(apt, &m_shell.m_stop);
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        // apt's own architecture is asked by the plain names alone (half the arguments and output): what
        // apt lists under a plain name is that architecture's package or an architecture-"all" one, unless
        // only a foreign architecture has the name, which apt then lists as "name:arch" and which is left
        // out.
        const bool isNative = it.key() == native;
        QHash<QString, QList<AptUtils::SourceVersion>> &table = (*tables)[it.key()];
        if (!apt.versionTables(it.value(), isNative ? QString() : it.key(), &table)) {
            if (!apt.wasStopped()) {
                emit m_shell.critical(RepoShell::tr("Apt error"), apt.standardError(), RepoShell::CRITICAL);
            }
            return false;
        }
        if (isNative) {
            for (QList<AptUtils::SourceVersion> &versions : table) {
                versions.erase(std::remove_if(versions.begin(), versions.end(),
                                              [](const AptUtils::SourceVersion &v) { return v.qualified; }),
                               versions.end());
            }
        }
        if (m_shell.stopRequested()) {
            return false;
        }
    }
    return true;
}

int UpgradeJob::checkUpgrades()
{
    JobFrame frame(&m_shell, RepoShell::tr("Downloading information"));
    m_shell.m_upgradablePackages.clear();
    m_shell.m_upgradableNames.clear();
    // A check that offers no candidate has no upgrade to follow: the temporary sources list goes with it.
    auto endWithout = [&](const QString &message, int result) {
        m_shell.m_aptUtils->removeCustomSourcesList();
        return frame.end(JOB_GENERAL, message, result);
    };

    Tables tables;
    if (frame.stopRequested() || !readCandidates(m_shell.m_packages, &tables)) {
        if (frame.stopRequested()) {
            return endWithout(RepoShell::tr("Operation stopped. Upgrade check not finished."),
                              RepoShell::CANCEL);
        }
        return endWithout(RepoShell::tr("Upgrade check failed"), RepoShell::ERROR);
    }

    QList<PackageInfoPtr> &packages = m_shell.m_packages;
    frame.setRange(packages.size());
    QList<PackageInfoPtr> upgradable;
    QStringList names;
    for (int i = 0; i < packages.size(); ++i) {
        if (frame.stopRequested()) {
            return endWithout(RepoShell::tr("Operation stopped. Upgrade check not finished."),
                              RepoShell::CANCEL);
        }
        const PackageInfoPtr package = packages.at(i);
        const QString best = newestVersion(tables.value(package->architecture).value(package->name));
        bool valid = false;
        if (!best.isEmpty() && DependsChecker::compareVersions(best, package->version, &valid) > 0 && valid) {
            // The views read the shared record: the new version goes into a copy that takes its place.
            PackageInfoPtr copy = PackageInfoPtr::create(*package);
            copy->newVersion = best;
            packages[i] = copy;
            emit m_shell.packageChanged(copy);
            upgradable.append(copy);
            if (!names.contains(copy->name)) {
                names.append(copy->name);
            }
        }
        frame.itemDone();
    }

    m_shell.m_upgradablePackages = upgradable;
    m_shell.m_upgradableNames = names;
    if (upgradable.isEmpty()) {
        emit m_shell.critical(RepoShell::tr("Nothing to upgrade"), RepoShell::tr("No packages for upgrading"),
                              RepoShell::WARNING);
        return endWithout(RepoShell::tr("Nothing to upgrade"), RepoShell::SUCCESS);
    }
    emit m_shell.downloadablePackagesReady();
    return frame.end(JOB_GENERAL, RepoShell::tr("Ready for upgrade"), RepoShell::SUCCESS);
}

QString UpgradeJob::nativeArchitecture()
{
    if (m_nativeArchitecture.isEmpty()) {
        ProcessUtils config;
        if (config.run(QStringLiteral("apt-config"),
                       {QStringLiteral("shell"), QStringLiteral("ARCH"), QStringLiteral("APT::Architecture")},
                       QString())) {
            static const QRegularExpression line(QStringLiteral("^ARCH='(?<arch>[^']*)'$"),
                                                 QRegularExpression::MultilineOption);
            const QString architecture = line.match(config.standardOutput()).captured(QStringLiteral("arch"));
            if (Validation::isArchiveWord(architecture)) {
                m_nativeArchitecture = architecture;
            }
        }
    }
    return m_nativeArchitecture;
}

bool UpgradeJob::upgradePackage(const PackageInfoPtr &package, const Tables &tables, const QString &directory,
                                AddPackagesJob &add)
{
    const QString &version = package->newVersion;
    const QString failed = RepoShell::tr("Package %1 is not upgraded").arg(package->name);
    // Exactly the version the check found, for the package's own architecture.
    const QList<AptUtils::SourceVersion> offered = tables.value(package->architecture).value(package->name);
    const AptUtils::SourceVersion *candidate = nullptr;
    for (const AptUtils::SourceVersion &entry : offered) {
        if (entry.version == version) {
            candidate = &entry;
            break;
        }
    }
    if (!candidate) {
        emit m_shell.critical(failed,
                              RepoShell::tr("The apt sources no longer offer version %1 for %2.")
                                  .arg(version, package->architecture),
                              RepoShell::WARNING);
        return false;
    }
    // apt lists a foreign architecture's own packages as "name:arch"; what it lists by the plain name for a
    // foreign architecture is an architecture-"all" package, which apt knows under its own architecture.
    const QString downloadArchitecture = candidate->qualified ? package->architecture : nativeArchitecture();
    const QString key = QStringLiteral("%1|%2|%3").arg(package->name, version, downloadArchitecture);
    QString file = m_downloaded.value(key);
    if (file.isEmpty()) {
        file = m_shell.m_aptUtils->downloadPackage(package->name, version, downloadArchitecture, directory);
        if (file.isEmpty()) {
            // The download reported its own error.
            return false;
        }
        m_downloaded.insert(key, file);
    }

    // The record of the new version comes from the file itself (its component from its Section field).
    const PackageInfoPtr read = m_shell.readPackageInfo(file, QString(), QString());
    if (!read->error.isEmpty()) {
        emit m_shell.critical(failed, read->error, RepoShell::CRITICAL);
        return false;
    }
    if (read->name != package->name || read->version != version ||
        (read->architecture != package->architecture && read->architecture != QLatin1String("all"))) {
        emit m_shell.critical(failed,
                              RepoShell::tr("The downloaded file %1 holds %2 %3 for %4, not %5 %6 for %7.")
                                  .arg(QFileInfo(file).fileName(), read->name, read->version,
                                       read->architecture, package->name, version, package->architecture),
                              RepoShell::CRITICAL);
        return false;
    }
    const QStringList components = m_shell.m_repoInfo.components.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!components.contains(read->component)) {
        emit m_shell.critical(failed,
                              RepoShell::tr("The repository has no component %1, which version %2 names.")
                                  .arg(read->component, version),
                              RepoShell::CRITICAL);
        return false;
    }

    PackageInfoPtr record = PackageInfoPtr::create(*read);
    record->architecture = package->architecture;
    // The new file is not signed, whatever the old one was.
    record->isSigned = false;
    record->keyInfo.clear();
    // Over an old package of the same component the inclusion replaces it (the old one stays until the new
    // one is in); in another component the old one is removed once the new one is in.
    const RepoShell::ErrorCode result = add.addPackage(file, record, true, false, QString());
    if (result != RepoShell::SUCCESS && result != RepoShell::PACKAGE_GPGERROR) {
        return false;
    }
    if (record->component != package->component) {
        if (add.removePackage(package->name, package->component, package->architecture)) {
            emit m_shell.packageRemoved(package);
        }
    }
    return true;
}

int UpgradeJob::upgrade(const QStringList &packageNames)
{
    JobFrame frame(&m_shell, RepoShell::tr("Upgrading repo"));
    AptUtils &apt = *m_shell.m_aptUtils;
    // The temporary sources list goes with this job; it is dropped here, in the job's thread, before the end.
    auto end = [&](const QString &message, int result) {
        apt.removeCustomSourcesList();
        return frame.end(JOB_UPGRADE_REPO, message, result);
    };

    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(cache);
    QTemporaryDir downloads(cache + QLatin1Char('/') + EngineConstants::applicationName +
                            QStringLiteral("-XXXXXX"));
    if (cache.isEmpty() || !downloads.isValid()) {
        emit m_shell.critical(RepoShell::tr("Error"), RepoShell::tr("Unable to create cache folder"),
                              RepoShell::CRITICAL);
        return end(RepoShell::tr("Repository is not upgraded"), RepoShell::ERROR);
    }

    // The chosen packages among those the check found, with the version it found.
    const QSet<QString> chosen(packageNames.cbegin(), packageNames.cend());
    QSet<const PackageInfo *> found;
    for (const PackageInfoPtr &package : qAsConst(m_shell.m_upgradablePackages)) {
        found.insert(package.data());
    }
    QList<PackageInfoPtr> targets;
    for (const PackageInfoPtr &package : qAsConst(m_shell.m_packages)) {
        if (chosen.contains(package->name) && found.contains(package.data()) &&
            !package->newVersion.isEmpty()) {
            targets.append(package);
        }
    }
    if (targets.isEmpty()) {
        return end(RepoShell::tr("Nothing to upgrade"), RepoShell::SUCCESS);
    }

    Tables tables;
    if (!readCandidates(targets, &tables)) {
        if (frame.stopRequested()) {
            return end(RepoShell::tr("Canceled by user"), RepoShell::CANCEL);
        }
        return end(RepoShell::tr("Repository is not upgraded"), RepoShell::ERROR);
    }

    frame.setRange(targets.size());
    AddPackagesJob add(m_shell);
    int upgraded = 0;
    bool stopped = false;
    QSet<const PackageInfo *> done;
    for (const PackageInfoPtr &package : qAsConst(targets)) {
        // After a stop nothing more is touched and nothing is asked.
        if (frame.stopRequested()) {
            stopped = true;
            break;
        }
        if (upgradePackage(package, tables, downloads.path(), add)) {
            ++upgraded;
            done.insert(package.data());
        }
        frame.itemDone();
    }
    const bool exported = add.exportIndexes();

    // What was upgraded is no longer upgradable.
    QList<PackageInfoPtr> remaining;
    QStringList remainingNames;
    for (const PackageInfoPtr &package : qAsConst(m_shell.m_upgradablePackages)) {
        if (!done.contains(package.data())) {
            remaining.append(package);
            if (!remainingNames.contains(package->name)) {
                remainingNames.append(package->name);
            }
        }
    }
    m_shell.m_upgradablePackages = remaining;
    m_shell.m_upgradableNames = remainingNames;

    if (stopped) {
        return end(RepoShell::tr("Canceled by user"), RepoShell::CANCEL);
    }
    if (upgraded < targets.size() || !exported) {
        return end(
            RepoShell::tr("Repo upgraded with errors: %1 of %n package(s) upgraded", nullptr, targets.size())
                .arg(upgraded),
            RepoShell::ERROR);
    }
    return end(RepoShell::tr("Repo upgraded"), RepoShell::SUCCESS);
}
