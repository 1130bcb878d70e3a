#pragma once

#include "engine/foundversion.h"
#include "engine/package.h"
#include "engine/packagedepend.h"
#include "engine/packageinfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>

// The per-user store that keeps dependency results between runs and follows a repository when it moves or is
// removed: one JSON file for every repository and every engine. Each change is a read-modify-write of the
// whole file under a lock file, written atomically, so engines and program instances that share the file
// never lose each other's results and an interrupted write leaves the old file.
class DependsData : public QObject
{
    Q_OBJECT
public:
    explicit DependsData(const QString &filePath, QObject *parent = nullptr);

    QString filePath() const { return m_filePath; }
    // The key of the current repository; empty when none.
    QString repoPath() const { return m_repoPath; }
    // The stored records of the current repository, as last loaded.
    QSet<PackageInfo> storedPackages() const { return m_storedPackages; }

    // One level of the file's form each way.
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

signals:
    // A damaged store (reported once) or a failed write.
    void critical(QString text, QString detailedtext = QString());

private:
    // The top-level object of the file (empty when the file is missing, empty or damaged).
    QJsonObject readDocument();
    bool writeDocument(const QJsonObject &root);
    QSet<PackageInfo> readStoredPackages(const QJsonObject &root) const;
    void mergeStoredPackage(const PackageInfoPtr &package);
    // Runs one read-modify-write cycle of the file under the lock; `change` returns false to write nothing.
    void update(const std::function<bool(QJsonObject &root)> &change);
    void updateLocked(const std::function<bool(QJsonObject &root)> &change);
    // Messages wait until the file is unlocked.
    void report(const QString &text, const QString &detail);
    void emitReports();

    QString m_filePath;
    QSet<PackageInfo> m_storedPackages;
    QString m_repoPath;
    // The file read last was damaged: it is kept beside the new one when that is written.
    bool m_damaged = false;
    QList<QPair<QString, QString>> m_reports;
};
