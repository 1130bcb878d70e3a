#pragma once

#include "engine/aptutils.h"
#include "engine/packageinfo.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class AddPackagesJob;
class RepoShell;

// The repository's packages that the apt sources offer in a newer version, and their upgrade.
//
// Both look at the same candidates: the versions apt-cache policy lists for the package's own architecture
// (architecture-"all" packages answer for every architecture), asked for many names in one run, through the
// engine's temporary sources list when one is set. Versions are ordered as dpkg orders them.
class UpgradeJob
{
public:
    explicit UpgradeJob(RepoShell &shell);

    // The check: fills the engine's upgradable lists; each listed record carries the version found as
    // newVersion. SUCCESS, CANCEL after a stop, ERROR when apt could not be asked.
    int checkUpgrades();
    // Puts the version the check found in place of each chosen package, the new one included before the old
    // one goes. A package whose download, file or inclusion fails stays as it was; the others go on.
    int upgrade(const QStringList &packageNames);

    // The newest of the versions a source offers (dpkg's order); "" for none.
    static QString newestVersion(const QList<AptUtils::SourceVersion> &versions);

private:
    using Tables = QHash<QString, QHash<QString, QList<AptUtils::SourceVersion>>>;
    // The candidates of the packages' names, per architecture; false when apt failed or a stop ended it.
    bool readCandidates(const QList<PackageInfoPtr> &packages, Tables *tables);
    // apt's own architecture (APT::Architecture), for architecture-"all" candidates.
    QString nativeArchitecture();
    // Downloads, checks and includes the new version of one package; true when it took the old one's place.
    bool upgradePackage(const PackageInfoPtr &package, const Tables &tables, const QString &directory,
                        AddPackagesJob &add);

    RepoShell &m_shell;
    QString m_nativeArchitecture;
    QHash<QString, QString> m_downloaded;
};
