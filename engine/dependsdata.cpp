#include "engine/dependsdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>

namespace {

// Every store of the process goes through one file cycle at a time; the lock file keeps other processes out.
QMutex &fileMutex()
{
    static QMutex mutex;
    return mutex;
}

// Damaged files already reported (under fileMutex), until a write replaces them.
QSet<QString> &reportedDamage()
{
    static QSet<QString> paths;
    return paths;
}

constexpr int lockTimeoutMs = 20000;

QString damagedCopyPath(const QString &filePath)
{
    return filePath + QStringLiteral(".damaged");
}

} // namespace

DependsData::DependsData(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
}

// ---------------------------------------------------------------------------------------------------------
// Records to JSON

QJsonObject DependsData::foundVersionToJson(const FoundVersion &foundVersion)
{
    QJsonObject object;
    object.insert(QStringLiteral("version"), foundVersion.version);
    object.insert(QStringLiteral("status"), foundVersion.status);
    return object;
}

QJsonObject DependsData::foundVersionsToJson(const QMap<QString, FoundVersion> &foundVersions)
{
    QJsonObject object;
    for (auto it = foundVersions.cbegin(); it != foundVersions.cend(); ++it) {
        object.insert(it.key(), foundVersionToJson(it.value()));
    }
    return object;
}

QJsonArray DependsData::packageListToJson(const QList<Package> &packages)
{
    QJsonArray array;
    for (const Package &package : packages) {
        QJsonObject object;
        object.insert(QStringLiteral("name"), package.name());
        object.insert(QStringLiteral("op"), package.op());
        object.insert(QStringLiteral("dependVersion"), package.dependVersion());
        object.insert(QStringLiteral("alt_op"), package.altOp());
        object.insert(QStringLiteral("alt_dependVersion"), package.altDependVersion());
        object.insert(QStringLiteral("providers"), packageListToJson(package.providers()));
        object.insert(QStringLiteral("status"), package.status());
        object.insert(QStringLiteral("foundedVersions"), foundVersionsToJson(package.foundedVersions));
        array.append(object);
    }
    return array;
}

QJsonObject DependsData::dependEntryToJson(const PackageDepend &entry)
{
    QJsonObject object;
    object.insert(QStringLiteral("dependStatus"), entry.dependStatus);
    object.insert(QStringLiteral("packages"), packageListToJson(entry.packages));
    return object;
}

QJsonObject DependsData::dependMapToJson(const QMap<QString, PackageDepend> &dependMap)
{
    QJsonObject object;
    for (auto it = dependMap.cbegin(); it != dependMap.cend(); ++it) {
        object.insert(it.key(), dependEntryToJson(it.value()));
    }
    return object;
}

QJsonObject DependsData::packageInfoToJson(const PackageInfo &package)
{
    QJsonObject object;
    object.insert(QStringLiteral("version"), package.version);
    object.insert(QStringLiteral("architecture"), package.architecture);
    object.insert(QStringLiteral("dependMap"), dependMapToJson(package.dependMap));
    object.insert(QStringLiteral("dependsStatus"), package.dependsStatus);
    return object;
}

QJsonObject DependsData::packagesToJson(const QList<PackageInfoPtr> &packages)
{
    // Keyed by name: a later package of the same name replaces an earlier one.
    QJsonObject object;
    for (const PackageInfoPtr &package : packages) {
        if (package) {
            object.insert(package->name, packageInfoToJson(*package));
        }
    }
    return object;
}

// ---------------------------------------------------------------------------------------------------------
// JSON to records: a missing or mistyped string reads as empty, an integer as 0, an object or array as empty.

FoundVersion DependsData::foundVersionFromJson(const QJsonObject &object)
{
    FoundVersion foundVersion;
    foundVersion.version = object.value(QStringLiteral("version")).toString();
    foundVersion.status = object.value(QStringLiteral("status")).toInt();
    return foundVersion;
}

QMap<QString, FoundVersion> DependsData::foundVersionsFromJson(const QJsonObject &object)
{
    QMap<QString, FoundVersion> foundVersions;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        foundVersions.insert(it.key(), foundVersionFromJson(it.value().toObject()));
    }
    return foundVersions;
}

QList<Package> DependsData::packageListFromJson(const QJsonArray &array)
{
    QList<Package> packages;
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        Package package;
        package.setName(object.value(QStringLiteral("name")).toString());
        package.setConstraint(object.value(QStringLiteral("op")).toString(),
                              object.value(QStringLiteral("dependVersion")).toString());
        package.setAltConstraint(object.value(QStringLiteral("alt_op")).toString(),
                                 object.value(QStringLiteral("alt_dependVersion")).toString());
        package.providers() = packageListFromJson(object.value(QStringLiteral("providers")).toArray());
        package.setStatus(object.value(QStringLiteral("status")).toInt());
        package.foundedVersions =
            foundVersionsFromJson(object.value(QStringLiteral("foundedVersions")).toObject());
        packages.append(package);
    }
    return packages;
}

PackageDepend DependsData::dependEntryFromJson(const QJsonObject &object)
{
    PackageDepend entry;
    entry.dependStatus = object.value(QStringLiteral("dependStatus")).toInt();
    entry.packages = packageListFromJson(object.value(QStringLiteral("packages")).toArray());
    return entry;
}

QMap<QString, PackageDepend> DependsData::dependMapFromJson(const QJsonObject &object)
{
    QMap<QString, PackageDepend> dependMap;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        dependMap.insert(it.key(), dependEntryFromJson(it.value().toObject()));
    }
    return dependMap;
}

PackageInfo DependsData::packageInfoFromJson(const QString &name, const QJsonObject &object)
{
    PackageInfo package;
    package.name = name;
    package.version = object.value(QStringLiteral("version")).toString();
    package.architecture = object.value(QStringLiteral("architecture")).toString();
    package.dependMap = dependMapFromJson(object.value(QStringLiteral("dependMap")).toObject());
    package.dependsStatus = object.value(QStringLiteral("dependsStatus")).toInt();
    return package;
}

// ---------------------------------------------------------------------------------------------------------
// The file

QJsonObject DependsData::readDocument()
{
    m_damaged = false;
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return QJsonObject();
    }
    const QByteArray data = file.readAll();
    file.close();
    if (data.trimmed().isEmpty()) {
        return QJsonObject();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        return document.object();
    }
    m_damaged = true;
    if (!reportedDamage().contains(m_filePath)) {
        reportedDamage().insert(m_filePath);
        const QString detail = error.error != QJsonParseError::NoError
                                   ? tr("%1 at offset %2").arg(error.errorString()).arg(error.offset)
                                   : tr("The file does not hold an object of repositories.");
        report(tr("The dependency store %1 is damaged: its results are not used. It is replaced when results "
                  "are next saved, and the damaged file is kept as %2.")
                   .arg(m_filePath, damagedCopyPath(m_filePath)),
               detail);
    }
    return QJsonObject();
}

bool DependsData::writeDocument(const QJsonObject &root)
{
    if (m_damaged) {
        // Nothing of the damaged file is lost for good: it stays beside the new one.
        QFile::remove(damagedCopyPath(m_filePath));
        QFile::copy(m_filePath, damagedCopyPath(m_filePath));
    }
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        report(tr("The dependency store %1 could not be written.").arg(m_filePath), file.errorString());
        return false;
    }
    const QByteArray data = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (file.write(data) != data.size() || !file.commit()) {
        report(tr("The dependency store %1 could not be written.").arg(m_filePath), file.errorString());
        return false;
    }
    reportedDamage().remove(m_filePath);
    m_damaged = false;
    return true;
}

void DependsData::report(const QString &text, const QString &detail)
{
    m_reports.append({text, detail});
}

void DependsData::emitReports()
{
    // Emitted once no lock is held, so a receiver may use a store again.
    const QList<QPair<QString, QString>> reports = m_reports;
    m_reports.clear();
    for (const auto &report : reports) {
        emit critical(report.first, report.second);
    }
}

void DependsData::update(const std::function<bool(QJsonObject &root)> &change)
{
    updateLocked(change);
    emitReports();
}

void DependsData::updateLocked(const std::function<bool(QJsonObject &root)> &change)
{
    QMutexLocker locker(&fileMutex());
    const QString directory = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(directory)) {
        report(tr("The dependency store %1 could not be written.").arg(m_filePath),
               tr("The directory %1 could not be made.").arg(directory));
        return;
    }
    QLockFile lock(m_filePath + QStringLiteral(".lock"));
    if (!lock.tryLock(lockTimeoutMs)) {
        report(tr("The dependency store %1 could not be written.").arg(m_filePath),
               tr("Another program holds its lock file %1.").arg(m_filePath + QStringLiteral(".lock")));
        return;
    }
    QJsonObject root = readDocument();
    if (change(root)) {
        writeDocument(root);
    }
}

QSet<PackageInfo> DependsData::readStoredPackages(const QJsonObject &root) const
{
    QSet<PackageInfo> packages;
    const QJsonValue value = root.value(m_repoPath);
    if (!value.isObject()) {
        return packages;
    }
    const QJsonObject repository = value.toObject();
    for (auto it = repository.constBegin(); it != repository.constEnd(); ++it) {
        packages.insert(packageInfoFromJson(it.key(), it.value().toObject()));
    }
    return packages;
}

// ---------------------------------------------------------------------------------------------------------
// Slots

void DependsData::loadData(const QString &repoPath)
{
    if (repoPath.isEmpty()) {
        return;
    }
    m_repoPath = repoPath;
    QJsonObject root;
    {
        // Writes replace the file in one step, so a read needs no lock file.
        QMutexLocker locker(&fileMutex());
        root = readDocument();
    }
    m_storedPackages = readStoredPackages(root);
    emitReports();
}

void DependsData::mergeStoredPackage(const PackageInfoPtr &package)
{
    if (!package) {
        return;
    }
    const auto stored = m_storedPackages.constFind(*package);
    if (stored == m_storedPackages.constEnd()) {
        return;
    }
    package->dependsStatus = stored->dependsStatus;
    package->dependMap = stored->dependMap;
}

void DependsData::mergeStoredPackages(const QList<PackageInfoPtr> &packages)
{
    for (const PackageInfoPtr &package : packages) {
        mergeStoredPackage(package);
    }
}

void DependsData::savePackages(const QList<PackageInfoPtr> &packages)
{
    if (m_repoPath.isEmpty() || packages.isEmpty()) {
        return;
    }
    const QJsonObject repository = packagesToJson(packages);
    update([&](QJsonObject &root) {
        root.insert(m_repoPath, repository);
        return true;
    });
}

void DependsData::changePath(const QString &newPath)
{
    if (m_repoPath.isEmpty() || newPath.isEmpty() || newPath == m_repoPath) {
        return;
    }
    update([&](QJsonObject &root) {
        root.insert(newPath, root.value(m_repoPath).toObject());
        root.remove(m_repoPath);
        return true;
    });
    m_repoPath = newPath;
}

void DependsData::removeRepoData()
{
    if (m_repoPath.isEmpty()) {
        return;
    }
    update([&](QJsonObject &root) {
        if (!root.contains(m_repoPath)) {
            return false;
        }
        root.remove(m_repoPath);
        return true;
    });
    m_repoPath.clear();
    m_storedPackages.clear();
}
