#pragma once

#include "engine/dependsstoreloader.h"
#include "engine/foundversion.h"
#include "engine/package.h"
#include "engine/packagedepend.h"
#include "engine/packageinfo.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class JsonStreamReader;
class QIODevice;

// The per-user store that keeps dependency results between runs and follows a repository when it moves or is
// removed: one JSON file for every repository and every engine. Each change is a read-modify-write of the
// file under a lock file, written atomically, so engines and program instances that share the file never
// lose each other's results and an interrupted write leaves the old file.
//
// The file is read and written as a stream: a load parses only the current repository's member, a write
// carries the other members over as they are (in compact form) and writes the current one from the records
// in one pass, so no more than one form of the results is held in memory. After an open (load and merge)
// nothing is written until a check has changed results (markChanged).
//
// A repository with one package name for several architectures keeps the first architecture's record under
// the name and each further one under "name:architecture" (a key no package name can have).
class DependsData : public QObject
{
    Q_OBJECT
public:
    explicit DependsData(const QString &filePath, QObject *parent = nullptr);
    ~DependsData() override;

    QString filePath() const { return m_filePath; }
    // The key of the current repository; empty when none.
    QString repoPath() const { return m_repoPath; }
    // The stored records of the current repository, as last loaded (waits for the load); empty once they
    // were merged.
    QSet<PackageInfo> storedPackages();
    // For each package of the last merge, in its order: whether a stored record gave it its results and its
    // dependency tree.
    QVector<bool> storedMatches() const { return m_matches; }

    // The form of one repository's member, as a save writes it (compact).
    static QByteArray repositoryJson(const QList<PackageInfoPtr> &packages);
    // One level of the file's form each way, as QJsonObject values.
    static QJsonObject packagesToJson(const QList<PackageInfoPtr> &packages);
    static QJsonObject packageInfoToJson(const PackageInfo &package);
    static QJsonObject dependMapToJson(const QMap<QString, PackageDepend> &dependMap);
    static QJsonObject dependEntryToJson(const PackageDepend &entry);
    static QJsonArray packageListToJson(const QList<Package> &packages);
    static QJsonObject foundVersionsToJson(const QMap<QString, FoundVersion> &foundVersions);
    static QJsonObject foundVersionToJson(const FoundVersion &foundVersion);
    static PackageInfo packageInfoFromJson(const QString &name, const QJsonObject &object);
    static QMap<QString, PackageDepend> dependMapFromJson(const QJsonObject &object);
    static PackageDepend dependEntryFromJson(const QJsonObject &object);
    static QList<Package> packageListFromJson(const QJsonArray &array);
    static QMap<QString, FoundVersion> foundVersionsFromJson(const QJsonObject &object);
    static FoundVersion foundVersionFromJson(const QJsonObject &object);

public slots:
    void loadData(const QString &repoPath);
    void changePath(const QString &newPath);
    void removeRepoData();
    void mergeStoredPackages(const QList<PackageInfoPtr> &packages);
    void savePackages(const QList<PackageInfoPtr> &packages);

public:
    // The results of the merged packages changed (a check ran): the next save writes them. Safe from any
    // thread.
    void markChanged();

signals:
    // A damaged store (reported once) or a failed write.
    void critical(QString text, QString detailedtext = QString());

private:
    // One change of the file: the member dropKey is left out, renameFrom is carried over as renameTo (an
    // empty object when there was none), and with packages the member ownKey is written from them.
    struct Rewrite
    {
        QString dropKey;
        QString renameFrom;
        QString renameTo;
        QString ownKey;
        const QList<PackageInfoPtr> *packages = nullptr;
    };

    // Waits for the pass over the file that a load started; reports a damaged file.
    void finishScan();
    // Takes the records of the load that runs in the background.
    void waitForLoad();
    void reportDamage(const QString &detail);
    void rewrite(const Rewrite &change);
    // Writes the repository object of packages to out, handing full pieces to device when there is one.
    static bool writeRepository(const QList<PackageInfoPtr> &packages, QByteArray &out, QIODevice *device);
    bool unchanged(const QList<PackageInfoPtr> &packages) const;
    // Messages wait until the file is unlocked.
    void report(const QString &text, const QString &detail);
    void emitReports();

    QString m_filePath;
    // The stored records of the current repository, piece by piece as they were read.
    QVector<QVector<PackageInfo>> m_stored;
    QString m_repoPath;
    // The file read last was damaged: it is kept beside the new one when that is written.
    bool m_damaged = false;
    QList<QPair<QString, QString>> m_reports;
    // After a merge: the packages hold what the store holds, and these were merged.
    bool m_clean = false;
    // The packages of the last merge, sorted by address.
    QVector<const PackageInfo *> m_merged;
    // Per package of the last merge, in its order: whether a stored record matched it.
    QVector<bool> m_matches;
    std::atomic<bool> m_changed{false};
    // The pass over the file's structure that a load starts in the background, and the loader it makes.
    QFuture<std::shared_ptr<DependsStoreLoader>> m_scan;
    bool m_scanning = false;
    std::shared_ptr<DependsStoreLoader> m_loader;
    // The file as this store last read or wrote it, and its top-level members: a change of that same file
    // carries the other members over without a pass over its text.
    struct KnownFile
    {
        DependsStoreLoader::FileState state;
        QVector<DependsStoreLoader::Member> members;
    };
    KnownFile m_known;
};
