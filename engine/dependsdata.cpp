#include "engine/dependsdata.h"

#include "engine/dependsjsonreader.h"
#include "engine/dependsjsonwriter.h"
#include "engine/dependsstoreloader.h"
#include "engine/jsonstreamreader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonValue>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>
#include <QtConcurrent>

#include <fcntl.h>

#include <algorithm>
#include <deque>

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
// The new file's text goes to the disk in pieces of about this size.
constexpr int flushSize = 1 << 20;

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

DependsData::~DependsData()
{
    if (m_scanning) {
        m_scan.waitForFinished();
    }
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

QByteArray DependsData::repositoryJson(const QList<PackageInfoPtr> &packages)
{
    QByteArray out;
    writeRepository(packages, out, nullptr);
    return out;
}

namespace {

// One member of a repository's object: its key (the package name, or "name:architecture") and its record.
// The key's first eight UTF-16 units, packed in order (0 past its end), sort most members without reading
// their keys.
struct RepositoryMember
{
    RepositoryMember() = default;
    RepositoryMember(const QString *key, const PackageInfo *package, int index)
        : key(key)
        , package(package)
        , index(index)
    {
        const ushort *units = reinterpret_cast<const ushort *>(key->constData());
        const int size = key->size();
        for (int i = 0; i < 8; ++i) {
            prefix[i / 4] = prefix[i / 4] << 16 | (i < size ? units[i] : 0);
        }
    }
    quint64 prefix[2] = {0, 0};
    const QString *key = nullptr;
    const PackageInfo *package = nullptr;
    int index = 0;
};

// Key order (that of QString, by UTF-16 units, as QJsonObject keeps its members), then list order. Packed
// prefixes that differ order their keys the same way.
bool memberBefore(const RepositoryMember &a, const RepositoryMember &b)
{
    if (a.prefix[0] != b.prefix[0]) {
        return a.prefix[0] < b.prefix[0];
    }
    if (a.prefix[1] != b.prefix[1]) {
        return a.prefix[1] < b.prefix[1];
    }
    const int order = a.key->compare(*b.key, Qt::CaseSensitive);
    return order < 0 || (order == 0 && a.index < b.index);
}

// Sorts members in a few parts side by side on the pool, and merges the parts.
void sortMembers(QVector<RepositoryMember> &members)
{
    constexpr int partSize = 8192;
    const int parts =
        qBound(1, members.size() / partSize, qMax(1, QThreadPool::globalInstance()->maxThreadCount()));
    if (parts == 1) {
        std::sort(members.begin(), members.end(), memberBefore);
        return;
    }
    RepositoryMember *data = members.data();
    const int size = members.size();
    auto bound = [size, parts](int part) { return int(qint64(size) * part / parts); };
    QVector<QFuture<void>> sorted;
    for (int part = 1; part < parts; ++part) {
        RepositoryMember *begin = data + bound(part);
        RepositoryMember *end = data + bound(part + 1);
        sorted.append(QtConcurrent::run([begin, end] { std::sort(begin, end, memberBefore); }));
    }
    std::sort(data, data + bound(1), memberBefore);
    for (QFuture<void> &part : sorted) {
        part.waitForFinished();
    }
    // Pairs of neighbouring runs are merged until one is left.
    for (int width = 1; width < parts; width *= 2) {
        for (int part = 0; part + width < parts; part += 2 * width) {
            std::inplace_merge(data + bound(part), data + bound(part + width),
                               data + bound(qMin(parts, part + 2 * width)), memberBefore);
        }
    }
}

// The members of a repository's object in the order they are written, one per key. The first architecture
// of a name keeps the plain name as its key; a further architecture goes under "name:architecture", which no
// package name can be (those keys are kept in composedKeys). Of two records with one key the later one
// counts.
QVector<RepositoryMember> repositoryMembers(const QList<PackageInfoPtr> &packages,
                                            std::deque<QString> &composedKeys)
{
    QVector<RepositoryMember> byName;
    byName.reserve(packages.size());
    for (int i = 0; i < packages.size(); ++i) {
        const PackageInfoPtr &package = packages.at(i);
        if (package) {
            byName.append(RepositoryMember{&package->name, package.data(), i});
        }
    }
    // The engine's lists mostly come in name order already.
    if (!std::is_sorted(byName.cbegin(), byName.cend(), memberBefore)) {
        sortMembers(byName);
    }
    QVector<RepositoryMember> members;
    members.reserve(byName.size());
    QVector<RepositoryMember> further;
    for (int group = 0; group < byName.size();) {
        int next = group + 1;
        while (next < byName.size() && *byName.at(next).key == *byName.at(group).key) {
            ++next;
        }
        if (next == group + 1) {
            members.append(byName.at(group));
            group = next;
            continue;
        }
        const QString &firstArchitecture = byName.at(group).package->architecture;
        int kept = group;
        for (int i = group; i < next; ++i) {
            const RepositoryMember &member = byName.at(i);
            if (member.package->architecture == firstArchitecture) {
                kept = i;
            } else {
                composedKeys.push_back(*member.key + QLatin1Char(':') + member.package->architecture);
                further.append(RepositoryMember{&composedKeys.back(), member.package, member.index});
            }
        }
        members.append(byName.at(kept));
        group = next;
    }
    if (further.isEmpty()) {
        return members;
    }
    std::sort(further.begin(), further.end(), memberBefore);
    QVector<RepositoryMember> merged(members.size() + further.size());
    std::merge(members.cbegin(), members.cend(), further.cbegin(), further.cend(), merged.begin(),
               memberBefore);
    // Equal keys stand side by side in list order: the last one counts.
    members.clear();
    for (int i = 0; i < merged.size(); ++i) {
        if (i + 1 < merged.size() && *merged.at(i + 1).key == *merged.at(i).key) {
            continue;
        }
        members.append(merged.at(i));
    }
    return members;
}

void writeMembers(const RepositoryMember *begin, const RepositoryMember *end, bool leadingComma,
                  QByteArray &out)
{
    DependsJsonWriter writer(out);
    for (const RepositoryMember *it = begin; it != end; ++it) {
        if (leadingComma || it != begin) {
            writer.raw(',');
        }
        writer.string(*it->key);
        writer.raw(':');
        writer.packageInfo(*it->package);
    }
}

// Members per piece of a repository's text that is written on a pool thread: about half a MiB of text of a
// checked package list. Smaller repositories are written in one piece, where they are saved.
constexpr int membersPerPiece = 512;
// Pieces written at once, at most; each holds its text until it is on its way to the file.
constexpr int piecesInFlight = 16;
// The new file's text is handed to the disk in steps of this size while it is written.
constexpr qint64 writeBackStep = 8 << 20;

} // namespace

bool DependsData::writeRepository(const QList<PackageInfoPtr> &packages, QByteArray &out, QIODevice *device)
{
    std::deque<QString> composedKeys;
    const QVector<RepositoryMember> members = repositoryMembers(packages, composedKeys);
    out.append('{');
    const int pieceCount = (members.size() + membersPerPiece - 1) / membersPerPiece;
    if (pieceCount <= 1) {
        writeMembers(members.cbegin(), members.cend(), false, out);
        out.append('}');
        return true;
    }
    bool ok = true;
    // The disk gets the text as it goes (the commit then waits for the last part only).
    auto *file = qobject_cast<QFileDevice *>(device);
    qint64 handedOver = file ? file->pos() : 0;
    auto put = [&](const QByteArray &bytes) {
        if (!device) {
            out.append(bytes);
        } else if (ok && device->write(bytes) != bytes.size()) {
            ok = false;
        } else if (file && file->pos() - handedOver >= writeBackStep && file->flush()) {
            ::sync_file_range(file->handle(), handedOver, file->pos() - handedOver, SYNC_FILE_RANGE_WRITE);
            handedOver = file->pos();
        }
    };
    if (device) {
        put(out);
        out.resize(0);
    }
    // The pieces are written on the pool, a few at a time, and go to the file in order. Each slot's buffer
    // is used again by the piece after next that takes the slot, so the text never needs fresh pages.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int window = qBound(1, 2 * pool->maxThreadCount(), piecesInFlight);
    QVector<QByteArray> buffers(window);
    QVector<QFuture<void>> running(window);
    auto launch = [&](int piece) {
        const int slot = piece % window;
        QByteArray *buffer = &buffers[slot];
        const RepositoryMember *begin = members.constData() + piece * membersPerPiece;
        const RepositoryMember *end =
            members.constData() + qMin(members.size(), (piece + 1) * membersPerPiece);
        running[slot] = QtConcurrent::run(pool, [buffer, begin, end, piece] {
            if (buffer->capacity() == 0) {
                buffer->reserve(flushSize);
            }
            buffer->resize(0);
            writeMembers(begin, end, piece > 0, *buffer);
        });
    };
    for (int piece = 0; piece < qMin(window, pieceCount); ++piece) {
        launch(piece);
    }
    for (int piece = 0; piece < pieceCount; ++piece) {
        const int slot = piece % window;
        // Runs the piece here when no pool thread has taken it yet.
        running[slot].waitForFinished();
        put(buffers.at(slot));
        if (piece + window < pieceCount) {
            launch(piece + window);
        }
    }
    out.append('}');
    return ok;
}

void DependsData::reportDamage(const QString &detail)
{
    m_damaged = true;
    if (!reportedDamage().contains(m_filePath)) {
        reportedDamage().insert(m_filePath);
        report(tr("The dependency store %1 is damaged: its results are not used. It is replaced when results "
                  "are next saved, and the damaged file is kept as %2.")
                   .arg(m_filePath, damagedCopyPath(m_filePath)),
               detail);
    }
}

void DependsData::finishScan()
{
    if (!m_scanning) {
        return;
    }
    m_scanning = false;
    // Waits for the pass (or makes it here, when no pool thread has taken it yet).
    std::shared_ptr<DependsStoreLoader> loader = m_scan.result();
    m_scan = QFuture<std::shared_ptr<DependsStoreLoader>>();
    if (loader->damaged()) {
        QMutexLocker locker(&fileMutex());
        reportDamage(loader->notAnObject() ? tr("The file does not hold an object of repositories.")
                                           : loader->errorString());
    } else {
        m_known.state = loader->state();
        m_known.members = loader->members();
        m_loader = std::move(loader);
    }
    emitReports();
}

void DependsData::waitForLoad()
{
    finishScan();
    if (!m_loader) {
        return;
    }
    {
        QMutexLocker locker(&fileMutex());
        m_stored = m_loader->take();
        if (m_loader->damaged()) {
            reportDamage(m_loader->errorString());
        }
    }
    m_loader.reset();
    emitReports();
}

QSet<PackageInfo> DependsData::storedPackages()
{
    waitForLoad();
    QSet<PackageInfo> packages;
    for (const QVector<PackageInfo> &piece : qAsConst(m_stored)) {
        for (const PackageInfo &package : piece) {
            packages.insert(package);
        }
    }
    return packages;
}

void DependsData::rewrite(const Rewrite &change)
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

    QSaveFile target(m_filePath);
    if (!target.open(QIODevice::WriteOnly)) {
        report(tr("The dependency store %1 could not be written.").arg(m_filePath), target.errorString());
        return;
    }
    // The members of the old file are carried over one by one, in compact form, without being read into
    // values; the current repository's new object is written where its old one stood (or at the end).
    QByteArray out;
    out.reserve(2 * flushSize);
    bool writeFailed = false;
    bool changed = false;
    auto flush = [&]() {
        if (!out.isEmpty() && target.write(out) != out.size()) {
            writeFailed = true;
        }
        out.resize(0);
    };
    // The members of the new file as they are written: the next change of the same file needs no pass over
    // it to find them.
    QVector<DependsStoreLoader::Member> written;
    auto position = [&]() { return target.pos() + out.size(); };
    bool firstMember = true;
    auto begin = [&](const QString &key) {
        if (!firstMember) {
            out.append(',');
        }
        firstMember = false;
        const qint64 keyStart = position();
        DependsJsonWriter(out).string(key);
        out.append(':');
        written.append(DependsStoreLoader::Member{key, keyStart, position(), 0});
    };
    auto end = [&]() { written.last().end = position(); };
    bool ownWritten = false;
    bool renamed = false;
    auto writeOwn = [&]() {
        begin(change.ownKey);
        writeFailed = !writeRepository(*change.packages, out, &target) || writeFailed;
        end();
        ownWritten = true;
        changed = true;
    };

    out.append('{');
    flush();
    // The old file is mapped; its members are found by a quick pass over its structure and written on as
    // they stand, except the ones this change drops, renames or writes anew.
    QFile source(m_filePath);
    bool sourceOk = true;
    if (source.open(QIODevice::ReadOnly) && source.size() > 0) {
        const qint64 size = source.size();
        uchar *map = source.map(0, size);
        DependsStoreLoader::Scan scan;
        const DependsStoreLoader::FileState state = DependsStoreLoader::fileState(source.handle());
        if (map && state.valid() && state == m_known.state &&
            DependsStoreLoader::membersFit(reinterpret_cast<const char *>(map), size, m_known.members)) {
            // The file is the one the last load or write of this store found the members of.
            scan.members = m_known.members;
        } else {
            sourceOk = map && DependsStoreLoader::scan(reinterpret_cast<const char *>(map), size,
                                                       QByteArray(), &scan);
        }
        if (!sourceOk) {
            reportDamage(scan.notAnObject ? tr("The file does not hold an object of repositories.")
                         : map            ? scan.error
                                          : source.errorString());
        }
        for (const DependsStoreLoader::Member &member : qAsConst(scan.members)) {
            if (!sourceOk) {
                break;
            }
            const char *data = reinterpret_cast<const char *>(map);
            if (member.key == change.dropKey) {
                changed = true;
            } else if (change.packages && member.key == change.ownKey) {
                if (!ownWritten) {
                    writeOwn();
                }
            } else if (!change.renameFrom.isEmpty() && member.key == change.renameFrom) {
                begin(change.renameTo);
                renamed = true;
                changed = true;
                flush();
                writeFailed = target.write(data + member.valueStart, member.end - member.valueStart) !=
                                  member.end - member.valueStart ||
                              writeFailed;
                end();
            } else {
                if (!firstMember) {
                    out.append(',');
                }
                firstMember = false;
                flush();
                const qint64 keyStart = position();
                writeFailed = target.write(data + member.keyStart, member.end - member.keyStart) !=
                                  member.end - member.keyStart ||
                              writeFailed;
                written.append(DependsStoreLoader::Member{member.key, keyStart,
                                                          keyStart + member.valueStart - member.keyStart,
                                                          keyStart + member.end - member.keyStart});
            }
            if (out.size() >= flushSize) {
                flush();
            }
        }
        if (sourceOk && !(state == m_known.state)) {
            m_known.state = state;
            m_known.members = scan.members;
        }
        if (map) {
            DependsStoreLoader::release(map, size);
            source.unmap(map);
        }
        source.close();
    }
    if (!sourceOk) {
        m_known = KnownFile();
        // Nothing of the damaged file is lost for good: it stays beside the new one, which holds only what
        // this change writes.
        target.cancelWriting();
        if (!change.packages && change.renameTo.isEmpty()) {
            // Nothing to remove from a file that holds nothing readable.
            return;
        }
        QFile::remove(damagedCopyPath(m_filePath));
        QFile::copy(m_filePath, damagedCopyPath(m_filePath));
        QSaveFile fresh(m_filePath);
        if (!fresh.open(QIODevice::WriteOnly)) {
            report(tr("The dependency store %1 could not be written.").arg(m_filePath), fresh.errorString());
            return;
        }
        out = "{";
        if (change.packages) {
            DependsJsonWriter(out).string(change.ownKey);
            out.append(':');
            writeFailed = !writeRepository(*change.packages, out, &fresh);
        } else if (!change.renameTo.isEmpty()) {
            DependsJsonWriter(out).string(change.renameTo);
            out.append(":{}");
        }
        out.append('}');
        if (writeFailed || fresh.write(out) != out.size() || !fresh.commit()) {
            report(tr("The dependency store %1 could not be written.").arg(m_filePath), fresh.errorString());
            return;
        }
        reportedDamage().remove(m_filePath);
        m_damaged = false;
        return;
    }
    if (change.packages && !ownWritten) {
        writeOwn();
    }
    if (!change.renameTo.isEmpty() && !renamed) {
        begin(change.renameTo);
        out.append("{}");
        end();
        changed = true;
    }
    out.append('}');
    flush();
    if (!changed) {
        target.cancelWriting();
        return;
    }
    if (writeFailed || !target.commit()) {
        report(tr("The dependency store %1 could not be written.").arg(m_filePath), target.errorString());
        return;
    }
    m_known.state = DependsStoreLoader::fileState(m_filePath);
    m_known.members = written;
    reportedDamage().remove(m_filePath);
    m_damaged = false;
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

// ---------------------------------------------------------------------------------------------------------
// Slots

void DependsData::loadData(const QString &repoPath)
{
    if (repoPath.isEmpty()) {
        return;
    }
    waitForLoad();
    m_repoPath = repoPath;
    m_clean = false;
    m_merged.clear();
    m_stored.clear();
    m_damaged = false;
    m_known = KnownFile();
    // Writes replace the file in one step, so a read needs no lock file. The pass over the file's structure
    // and then the packages are read in the background; what needs them waits (waitForLoad). The open reads
    // its indexes meanwhile.
    const QString filePath = m_filePath;
    m_scan = QtConcurrent::run(QThreadPool::globalInstance(), [filePath, repoPath] {
        QMutexLocker locker(&fileMutex());
        return std::make_shared<DependsStoreLoader>(filePath, repoPath);
    });
    m_scanning = true;
}

void DependsData::mergeStoredPackages(const QList<PackageInfoPtr> &packages)
{
    m_matches.fill(false, packages.size());
    // The reader threads claim each package they give results to: a file with two records of one package
    // (written by hand, say) could otherwise have two threads write it at once. The first record wins.
    std::unique_ptr<std::atomic<bool>[]> claimed(new std::atomic<bool>[size_t(packages.size())]());
    // The packages by the hash of their names, with their places in the list: a flat sorted index (no
    // allocation per package); a stored record is merged into those of its name, architecture and version.
    struct Target
    {
        uint hash;
        int index;
        bool operator<(const Target &other) const
        {
            return hash < other.hash || (hash == other.hash && index < other.index);
        }
    };
    QVector<Target> byName;
    byName.reserve(packages.size());
    m_merged.clear();
    m_merged.reserve(packages.size());
    for (int i = 0; i < packages.size(); ++i) {
        const PackageInfoPtr &package = packages.at(i);
        if (package) {
            m_merged.append(package.data());
            byName.append(Target{qHash(package->name), i});
        }
    }
    std::sort(byName.begin(), byName.end());
    std::sort(m_merged.begin(), m_merged.end());
    // The pass over the file may still run (it began with the open, beside the index reading).
    finishScan();
    // Calls match(package, index) for each package of the stored record's name, architecture and version.
    auto forEachMatch = [&byName, &packages](const PackageInfo &stored, auto match) {
        const uint hash = qHash(stored.name);
        auto it = std::lower_bound(byName.cbegin(), byName.cend(), Target{hash, -1});
        for (; it != byName.cend() && it->hash == hash; ++it) {
            PackageInfo *package = packages.at(it->index).data();
            if (package->name == stored.name && package->architecture == stored.architecture &&
                package->version == stored.version) {
                match(package, it->index);
            }
        }
    };
    if (m_loader && !m_loader->started()) {
        // Each stored record goes into its package as it is read, on the reader threads. The replaced
        // tree leaves with the stored record.
        m_loader->start([&forEachMatch, &claimed](PackageInfo &stored) {
            PackageInfo *first = nullptr;
            forEachMatch(stored, [&](PackageInfo *package, int index) {
                if (claimed[size_t(index)].exchange(true)) {
                    return;
                }
                package->dependsStatus = stored.dependsStatus;
                if (!first) {
                    package->dependMap.swap(stored.dependMap);
                    first = package;
                } else {
                    // A second package of the same key (another component) shares the stored tree.
                    package->dependMap = first->dependMap;
                }
            });
        });
    }
    waitForLoad();
    for (int i = 0; i < packages.size(); ++i) {
        m_matches[i] = claimed[size_t(i)].load();
    }
    // The dependency trees parsed from the indexes give way to the stored ones; they are freed on another
    // thread, with the stored records, which now share their trees with the packages.
    QVector<QMap<QString, PackageDepend>> replaced;
    for (const QVector<PackageInfo> &piece : qAsConst(m_stored)) {
        for (const PackageInfo &stored : piece) {
            forEachMatch(stored, [&](PackageInfo *package, int index) {
                replaced.append(std::move(package->dependMap));
                package->dependMap = stored.dependMap;
                package->dependsStatus = stored.dependsStatus;
                m_matches[index] = true;
            });
        }
    }
    DependsStoreLoader::discard(std::move(replaced));
    DependsStoreLoader::discard(std::move(m_stored));
    m_stored.clear();
    // The packages hold what the store holds: until a check changes them, there is nothing to save.
    m_clean = true;
    m_changed.store(false);
}

void DependsData::markChanged()
{
    m_changed.store(true);
}

bool DependsData::unchanged(const QList<PackageInfoPtr> &packages) const
{
    if (!m_clean || m_changed.load()) {
        return false;
    }
    // Records that came later (an added package, say) change nothing as long as they were never checked.
    for (const PackageInfoPtr &package : packages) {
        if (package && package->dependsStatus != DEPENDS_UNDEFINED &&
            !std::binary_search(m_merged.cbegin(), m_merged.cend(), package.data())) {
            return false;
        }
    }
    return true;
}

void DependsData::savePackages(const QList<PackageInfoPtr> &packages)
{
    waitForLoad();
    if (m_repoPath.isEmpty() || packages.isEmpty() || unchanged(packages)) {
        return;
    }
    Rewrite change;
    change.ownKey = m_repoPath;
    change.packages = &packages;
    rewrite(change);
    emitReports();
}

void DependsData::changePath(const QString &newPath)
{
    waitForLoad();
    if (m_repoPath.isEmpty() || newPath.isEmpty() || newPath == m_repoPath) {
        return;
    }
    Rewrite change;
    change.dropKey = newPath;
    change.renameFrom = m_repoPath;
    change.renameTo = newPath;
    rewrite(change);
    emitReports();
    m_repoPath = newPath;
}

void DependsData::removeRepoData()
{
    waitForLoad();
    if (m_repoPath.isEmpty()) {
        return;
    }
    Rewrite change;
    change.dropKey = m_repoPath;
    rewrite(change);
    emitReports();
    m_repoPath.clear();
    m_stored.clear();
    m_merged.clear();
    m_clean = false;
}
