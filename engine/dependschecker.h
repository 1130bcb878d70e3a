#pragma once

#include "engine/aptutils.h"
#include "engine/foundversion.h"
#include "engine/package.h"
#include "engine/packageinfo.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class RepoShell;

// The dependency check of the open repository's packages: for each Depends entry, which sources of the
// engine's scope (the repository itself under "Local", the enabled apt sources under their keys) offer a
// version that satisfies it, and which packages provide the required names.
//
// One checker serves one job: what it learnt of apt stays valid for its life. The repository's own packages
// are read again whenever the repository's database has changed, so an add job that checks each package
// after including it sees the packages it included before.
class DependsChecker
{
public:
    enum Mode {
        // The repository's packages listed once from its database, many names in one apt-cache run, versions
        // compared in-process.
        Batched,
        // Every answer asked for on its own: reprepro and dpkg for each repository answer, apt-cache for each
        // name, dpkg for each version test. The same results as Batched, with far more processes.
        Direct,
    };

    explicit DependsChecker(RepoShell &shell, Mode mode = Batched);
    DependsChecker(const DependsChecker &) = delete;
    DependsChecker &operator=(const DependsChecker &) = delete;

    // The check-depends job: each package is checked on a copy, and the finished copy takes the place of
    // the shared record (in the engine's list and, through packageChanged, in the views).
    int checkDependsJob(const QList<PackageInfoPtr> &packages);
    // Checks all entries of one package in place. Only for a record no other thread reads (a new record of
    // the add job, or a copy).
    void checkPackageDepends(PackageInfo &package);
    // Looks one alternative up in the sources of the scope; its answers and state are replaced.
    bool checkDependency(Package &dependency, const QString &architecture);
    QMap<QString, FoundVersion> checkDependencySources(const Package &dependency,
                                                       const QString &architecture);
    FoundVersion checkLocalDependency(const Package &dependency, const QString &architecture);
    QMap<QString, FoundVersion> aptDependencyVersions(const Package &dependency, const QString &architecture);

    // Asks apt, in a few runs, for every name the packages' Depends entries (and their providers) name, so
    // that the checks that follow start no process. Does nothing in Direct mode.
    void prefetch(const QList<PackageInfo> &packages);
    // A stop ended an apt query: the answers since are incomplete.
    bool wasInterrupted() const { return m_interrupted; }

    // dpkg's ordering of two Debian versions (<0, 0, >0); *valid is false when dpkg would refuse either one.
    static int compareVersions(const QString &left, const QString &right, bool *valid = nullptr);
    // What dpkg --compare-versions <version> <relation> <constraint> says, without running it.
    static bool versionSatisfies(const QString &version, const QString &relation, const QString &constraint);

private:
    struct ProvidedName
    {
        QString name;
        QString version;
    };
    struct LocalPackage
    {
        QString name;
        QString version;
        // The package's own architecture ("all" or the target's).
        QString architecture;
        // The architecture of the repository's index that holds it.
        QString target;
        QList<ProvidedName> provides;
    };
    struct LocalAnswer
    {
        bool found = false;
        QString version;
        QString architecture;
    };
    // A package of the repository that provides a name, with the version it provides it at.
    struct LocalProvider
    {
        QString name;
        QString version;
        QString providedVersion;
    };
    struct EnabledSource
    {
        QString key;
        QString uri;
        QString suite;
        QStringList architectures;
    };

    int scope() const;
    QString effectiveArchitecture(const QString &architecture) const;
    bool versionTest(const QString &version, const QString &relation, const QString &constraint);
    // An offered version against the alternative's constraints: 1 meets them, 0 breaks the first, -1 breaks
    // the second.
    int constraintStatus(const QString &version, const Package &dependency);
    // A provided version against the alternative's constraints; an unversioned Provides meets no constraint.
    int providedStatus(const QString &providedVersion, const Package &dependency);

    // The repository's side.
    LocalAnswer localPackage(const QString &name, const QString &architecture);
    QList<LocalProvider> localProviders(const QString &name, const QString &architecture);
    void refreshLocalPackages();
    QString databaseSignature() const;
    static QList<ProvidedName> parseProvides(const QString &value);

    // The apt side.
    const QList<EnabledSource> &enabledSources();
    // The enabled key an answer ("URI suite arch") belongs to; empty when none.
    QString enabledKeyFor(const QString &sourceKey);
    QList<AptUtils::SourceVersion> aptVersions(const QString &name, const QString &architecture);
    QList<AptUtils::Provider> aptProviders(const QString &name, const QString &architecture);
    void fetchVersions(const QStringList &names, const QString &architecture);
    void fetchProviders(const QStringList &names, const QString &architecture);
    // Asks apt (in batches) for the names the cache does not hold yet and keeps the answers for the job.
    template <typename Answer, typename Query>
    void fetchInto(QHash<QString, QList<Answer>> &cache, const QStringList &names, Query query);
    bool runApt(const std::function<bool()> &query, const QStringList &names);

    // The packages that provide the alternative's name, each judged in the sources of the scope.
    QList<Package> providerRecords(const Package &dependency, const QString &architecture);
    QList<Package> lookUpProviders(const Package &dependency, const QString &architecture);
    QMap<QString, FoundVersion> lookUpSources(const Package &dependency, const QString &architecture);
    QString memoKey(const Package &dependency, const QString &architecture) const;

    // Marks the outermost call: what may have changed since the last one is looked at once there.
    class Call;
    void enter();
    void leave();

    RepoShell &m_shell;
    AptUtils &m_apt;
    const Mode m_mode;
    // The settings of the engine's job when made on the job's thread (its scope may change within the job);
    // otherwise a copy of the GUI's settings taken now.
    QStringList m_ownEnabledRepos;
    int m_ownScope = 0;
    const QStringList *m_enabledRepos = &m_ownEnabledRepos;
    const int *m_scope = &m_ownScope;
    bool m_interrupted = false;
    bool m_aptFailureReported = false;
    bool m_localFailureReported = false;

    int m_depth = 0;
    bool m_localLoaded = false;
    QString m_localSignature;
    QHash<QString, QList<LocalPackage>> m_localByName;
    QHash<QString, QList<LocalProvider>> m_localProvidersByTarget;

    // Per architecture, what apt said of each name.
    QHash<QString, QHash<QString, QList<AptUtils::SourceVersion>>> m_versions;
    QHash<QString, QHash<QString, QList<AptUtils::Provider>>> m_providers;

    // The enabled keys as last parsed, and which of them each answer belongs to.
    QStringList m_enabledKeys;
    QList<EnabledSource> m_enabled;
    bool m_enabledParsed = false;
    QHash<QString, QString> m_enabledKeyCache;
    // Batched: the answers and providers of each name and constraint, already worked out in this job.
    QHash<QString, QMap<QString, FoundVersion>> m_sourcesMemo;
    QHash<QString, QList<Package>> m_providersMemo;
};
