#pragma once

#include "engine/foundversion.h"
#include "engine/packageinfo.h"
#include "engine/processutils.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QTemporaryFile;

// Runs apt and apt-cache for the engine: the machine's apt sources, the versions those sources offer,
// candidate packages, reverse provides, the package-name search, package downloads, and the temporary sources
// list that restricts apt to chosen sources. Names, versions and architectures are checked before they become
// arguments; a value that fails the check is "not found" and nothing is run with it.
class AptUtils : public ProcessUtils
{
    Q_OBJECT
public:
    // One version of a package as one apt source offers it. `source` is an apt source key with one
    // architecture ("URI suite arch"); `qualified` tells that apt listed the package as "name:arch", which it
    // does for a foreign architecture.
    struct SourceVersion
    {
        QString source;
        QString version;
        bool qualified = false;
        bool operator==(const SourceVersion &other) const
        {
            return source == other.source && version == other.version && qualified == other.qualified;
        }
    };
    // One package version that provides a name: the provider's name (without ":arch"), its version and the
    // version it provides the name at (empty for an unversioned Provides).
    struct Provider
    {
        QString name;
        QString version;
        QString providedVersion;
        bool qualified = false;
        bool operator==(const Provider &other) const
        {
            return name == other.name && version == other.version &&
                   providedVersion == other.providedVersion && qualified == other.qualified;
        }
    };

    explicit AptUtils(QObject *parent = nullptr);
    ~AptUtils() override;

    // Where apt-cache policy and apt show run (the engine's private directory).
    void setWorkingDirectory(const QString &directory) { m_workDir = directory; }
    QString workingDirectory() const { return m_workDir; }
    // The flag that ends the read-only queries (policy, show, showpkg, search) early; downloads always run
    // to their end. Null lets every query run to its end.
    void setStopFlag(const std::atomic<bool> *stopFlag) { m_queryStopFlag = stopFlag; }

    // One apt source key per URI and suite: "URI suite arch..." and, when asked, the components after them.
    // Emits critical ("Apt error") when apt-cache fails. The answer is kept per process and asked again when
    // the machine's sources or lists have changed, or with refresh.
    QStringList aptRepositories(bool withComponents = false, bool refresh = false);
    // Every version of the package that each source offers for the architecture (the newest per source),
    // each with the state DEPENDS_UNDEFINED. Nothing is reported on failure.
    QMap<QString, FoundVersion> packageVersions(const QString &name, const QString &architecture);
    // One record per stanza of apt show -a whose source is recognised: name, version, architecture, source.
    QList<PackageInfo> packages(const QString &name);
    // The values of one control field in a list of lines.
    QStringList fieldValues(const QString &field, const QStringList &lines) const;
    // Names of the packages that provide the given (virtual) package; emits critical when apt-cache fails.
    QStringList reverseProvides(const QString &name);
    // Names of the packages whose name begins with the text (taken literally).
    QStringList searchPackages(const QString &text);
    // Downloads that version of the package into the directory; the path of the file, or empty. Emits
    // critical when apt fails.
    QString downloadPackage(const QString &name, const QString &version, const QString &architecture,
                            const QString &directory);

    // Writes a new temporary sources list with one line per source text ("URI suite arch... component...", as
    // aptRepositories(true) gives them); false (and no list) when a text is not a source or the file cannot
    // be written.
    bool createCustomSourcesList(const QStringList &sources);
    void removeCustomSourcesList();
    QTemporaryFile *customSourcesListFile() const { return m_customSourcesList.get(); }
    bool customSourcesListFileIsNull() const { return !m_customSourcesList; }

    // Batched queries of the dependency check. They report nothing: false when apt-cache failed (then
    // queryError() says why, and queryStopped() tells a stop apart). Names that are not package names are
    // left out; every requested valid name gets an entry, empty when apt knows nothing of it. Versions
    // offered for `architecture`: the indexes of that architecture, so an architecture-"all" package answers
    // for every architecture.
    bool versionTables(const QStringList &names, const QString &architecture,
                       QHash<QString, QList<SourceVersion>> *tables);
    // The versionTables answer for every package whose name begins with the text (taken literally), for each
    // of the architectures (*tables: architecture -> name -> versions), without naming the packages first:
    // one apt-cache run with a pattern for the machine's architecture and one per foreign architecture, side
    // by side. *names: the names with a version for some architecture, sorted. A text that cannot begin a
    // package name finds nothing and runs nothing.
    bool prefixVersionTables(const QString &text, const QStringList &architectures,
                             QHash<QString, QHash<QString, QList<SourceVersion>>> *tables,
                             QStringList *names);
    // Packages that provide each name, as apt-cache showpkg lists them for the architecture.
    bool providerTables(const QStringList &names, const QString &architecture,
                        QHash<QString, QList<Provider>> *providers);

    // Why the last batched query failed (apt-cache's standard error); whether a stop ended it.
    QString queryError() const { return m_queryError; }
    bool queryStopped() const { return m_queryStopped; }
    // The machine's architecture as apt sees it (asked once); empty when apt-config does not say.
    QString nativeArchitecture();

    // The apt source pattern: a URI, the suite and component, the architecture (groups src, name, component,
    // arch).
    static const QRegularExpression &sourceExpression();
    // Splits an apt source key into URI, suite and architectures; false when it has fewer than three words.
    static bool splitSourceKey(const QString &key, QString *uri, QString *suite, QStringList *architectures);

private:
    struct SourceInfo
    {
        QStringList architectures;
        QStringList components;
    };

    // Runs a read-only query (with the stop flag) in the working directory, adding the custom sources list
    // when asked and one is set.
    bool runQuery(const QString &program, const QStringList &arguments, bool withCustomList);
    QStringList customListOptions() const;
    // apt-cache policy without names: URI and suite to their architectures and components, in order seen.
    bool readSources(QList<QPair<QString, SourceInfo>> *sources, bool refresh, QString *error);
    QStringList queryNames(const QStringList &names, const QString &architecture);
    // One apt-cache run per part of the names, side by side when there are several; the outputs in order.
    bool runNameQueries(const QString &verb, const QStringList &names, const QString &architecture,
                        QStringList *outputs);
    bool runQueries(const QList<QStringList> &argumentLists, QStringList *outputs);
    // Each version of apt-cache policy output: the package name (without ":arch"), the entry and the
    // architecture of the index that offers it.
    void readPolicy(
        const QString &output,
        const std::function<void(const QString &, const SourceVersion &, const QString &)> &entry) const;

    QString m_workDir;
    std::unique_ptr<QTemporaryFile> m_customSourcesList;
    const std::atomic<bool> *m_queryStopFlag = nullptr;
    // What apt-cache policy said of each URI and suite, for writing the custom sources list.
    QHash<QString, SourceInfo> m_knownSources;
    QString m_nativeArchitecture;
    bool m_nativeArchitectureKnown = false;
    QString m_queryError;
    bool m_queryStopped = false;
};
