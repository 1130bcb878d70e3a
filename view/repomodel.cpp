#include "view/repomodel.h"

#include "engine/reposhell.h"
#include "platform/nimbicon.h"
#include "view/repoitem.h"

#include <QThread>

#include <algorithm>
#include <mutex>
#include <vector>

// The engine announces from its job thread. Every announcement goes, in the order made, into this queue;
// the model takes it in its own thread, so a run of 60,000 additions is one queued call and one insertion
// per folder instead of 60,000 of each. The job thread only touches the queue under its mutex; the model
// leaves the queue when it is destroyed, so a late announcement finds nobody to post to.
struct RepoModel::Channel
{
    enum Kind { PathChanged, Added, Changed, Removed, Finished };
    struct Event
    {
        Kind kind;
        PackageInfoPtr package;
        int jobId;
    };

    std::mutex mutex;
    RepoModel *receiver = nullptr;
    std::vector<Event> events;
    bool drainPosted = false;

    void announce(Kind kind, const PackageInfoPtr &package, int jobId = 0)
    {
        RepoModel *model = nullptr;
        bool drainNow = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!receiver) {
                return;
            }
            events.push_back(Event{kind, package, jobId});
            // In the model's own thread every announcement but a removal is applied at once (after those
            // still waiting); a removal stays queued, as the engine's removals always are.
            if (QThread::currentThread() == receiver->thread() && kind != Removed) {
                model = receiver;
                drainNow = true;
            } else if (!drainPosted) {
                drainPosted = true;
                RepoModel *target = receiver;
                QMetaObject::invokeMethod(
                    target, [target] { target->drainChannel(); }, Qt::QueuedConnection);
            }
        }
        if (drainNow) {
            model->drainChannel();
        }
    }

    // The next run of events of one kind (a single event for the kinds that are not batched).
    std::vector<Event> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Event> taken;
        if (events.empty()) {
            drainPosted = false;
            return taken;
        }
        const Kind kind = events.front().kind;
        const bool batched = kind == Added || kind == Changed;
        auto end = events.begin() + 1;
        if (batched) {
            while (end != events.end() && end->kind == kind) {
                ++end;
            }
        }
        taken.assign(std::make_move_iterator(events.begin()), std::make_move_iterator(end));
        events.erase(events.begin(), end);
        return taken;
    }
};

RepoModel::RepoModel(RepoShell *repoShell, QObject *parent)
    : QAbstractItemModel(parent)
    , m_rootItem(new RepoItem(QString()))
    , m_repoShell(repoShell)
    , m_channel(std::make_shared<Channel>())
{
    qRegisterMetaType<PackageInfoPtr>("PackageInfoPtr");
    m_channel->receiver = this;
    m_repoFont.setWeight(75);
    m_repoFont.setPointSize(m_repoFont.pointSize() + 1);
    if (!repoShell) {
        return;
    }
    // Direct connections: the lambdas only queue the announcement; each holds the queue itself, so a call
    // that is still running in the job thread while the model goes never touches the model.
    const std::shared_ptr<Channel> channel = m_channel;
    connect(
        repoShell, &RepoShell::pathChanged, this,
        [channel](const QString &) { channel->announce(Channel::PathChanged, PackageInfoPtr()); },
        Qt::DirectConnection);
    connect(
        repoShell, &RepoShell::packageAdded, this,
        [channel](const PackageInfoPtr &package) { channel->announce(Channel::Added, package); },
        Qt::DirectConnection);
    connect(
        repoShell, &RepoShell::packageChanged, this,
        [channel](const PackageInfoPtr &package) { channel->announce(Channel::Changed, package); },
        Qt::DirectConnection);
    connect(
        repoShell, &RepoShell::packageRemoved, this,
        [channel](const PackageInfoPtr &package) { channel->announce(Channel::Removed, package); },
        Qt::DirectConnection);
    connect(
        repoShell, &RepoShell::finished, this,
        [channel](JobId jobId, const QString &) {
            channel->announce(Channel::Finished, PackageInfoPtr(), int(jobId));
        },
        Qt::DirectConnection);
}

RepoModel::~RepoModel()
{
    {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        m_channel->receiver = nullptr;
        m_channel->events.clear();
    }
    delete m_rootItem;
}

void RepoModel::drainChannel()
{
    for (;;) {
        const std::vector<Channel::Event> events = m_channel->take();
        if (events.empty()) {
            return;
        }
        switch (events.front().kind) {
        case Channel::PathChanged:
            repoPathChanged();
            break;
        case Channel::Added: {
            QList<PackageInfoPtr> packages;
            packages.reserve(int(events.size()));
            for (const Channel::Event &event : events) {
                packages.append(event.package);
            }
            addPackages(packages);
            break;
        }
        case Channel::Changed: {
            QList<PackageInfoPtr> packages;
            packages.reserve(int(events.size()));
            for (const Channel::Event &event : events) {
                packages.append(event.package);
            }
            changePackages(packages);
            break;
        }
        case Channel::Removed:
            removePackage(events.front().package);
            break;
        case Channel::Finished:
            if (events.front().jobId == JOB_CHANGE_REPO) {
                emit updateStatusLine();
            }
            break;
        }
    }
}

RepoItem *RepoModel::itemForIndex(const QModelIndex &index) const
{
    if (index.isValid() && index.model() == this) {
        return static_cast<RepoItem *>(index.internalPointer());
    }
    return m_rootItem;
}

QModelIndex RepoModel::indexForItem(RepoItem *item) const
{
    if (!item || item == m_rootItem) {
        return QModelIndex();
    }
    return createIndex(item->row(), 0, item);
}

QModelIndex RepoModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent)) {
        return QModelIndex();
    }
    RepoItem *child = itemForIndex(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex RepoModel::parent(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return QModelIndex();
    }
    RepoItem *parentItem = itemForIndex(index)->parentItem();
    if (!parentItem || parentItem == m_rootItem) {
        return QModelIndex();
    }
    return createIndex(parentItem->row(), 0, parentItem);
}

int RepoModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0) {
        return 0;
    }
    return itemForIndex(parent)->childCount();
}

int RepoModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 1;
}

QVariant RepoModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid()) {
        return QVariant();
    }
    const RepoItem *item = itemForIndex(index);
    const bool isRepoItem = item->parentItem() == m_rootItem;
    switch (role) {
    case Qt::DisplayRole:
        if (item->holdsPackage()) {
            const PackageInfoPtr package = item->packageInfo();
            if (m_showPkgVersion) {
                return QString(package->name + QLatin1Char('_') + package->version);
            }
            return package->name;
        }
        return isRepoItem ? item->repoInfo().name : item->name();
    case Qt::DecorationRole:
        if (item->holdsPackage()) {
            const PackageInfoPtr package = item->packageInfo();
            return packageIcon(package->isSigned, package->dependsStatus);
        }
        return folderIcon(item->aggregatedStatus());
    case Qt::FontRole:
        if (isRepoItem) {
            return m_repoFont;
        }
        return QVariant();
    case PackageInfoRole:
        return QVariant::fromValue(item->packageInfo());
    case RepoInfoRole:
        return QVariant::fromValue(isRepoItem ? item->repoInfo() : RepoInfo());
    case StatusRole:
        return item->holdsPackage() ? item->packageInfo()->dependsStatus : int(DEPENDS_UNDEFINED);
    default:
        return QVariant();
    }
}

namespace {

QString overlayName(int status)
{
    switch (status) {
    case DEPENDS_SUCCESS:
        return QStringLiteral("dialog-ok-apply");
    case DEPENDS_ERROR:
        return QStringLiteral("dialog-close");
    case DEPENDS_UNDEFINED:
        return QStringLiteral("dialog-question");
    default:
        return QString();
    }
}

} // namespace

QIcon RepoModel::folderIcon(int status) const
{
    const QString overlay = overlayName(status);
    if (overlay.isEmpty()) {
        return QIcon();
    }
    // Keys: 0..2 folders, 10..12 unsigned packages, 20..22 signed packages.
    const int key = status + 1;
    auto it = m_icons.constFind(key);
    if (it == m_icons.constEnd()) {
        it = m_icons.insert(key, NimbIcon::withOverlay(QIcon::fromTheme(QStringLiteral("folder")),
                                                       Qt::BottomRightCorner, QIcon::fromTheme(overlay),
                                                       &RepoModel::overlaySize));
    }
    return it.value();
}

QIcon RepoModel::packageIcon(bool isSigned, int status) const
{
    const QString overlay = overlayName(status);
    if (overlay.isEmpty()) {
        return QIcon();
    }
    const int key = (isSigned ? 20 : 10) + status + 1;
    auto it = m_icons.constFind(key);
    if (it == m_icons.constEnd()) {
        const QString base = isSigned ? QStringLiteral("signed-package") : QStringLiteral("synaptic");
        it = m_icons.insert(key, NimbIcon::withOverlay(QIcon::fromTheme(base), Qt::BottomRightCorner,
                                                       QIcon::fromTheme(overlay), &RepoModel::overlaySize));
    }
    return it.value();
}

bool RepoModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != PackageInfoRole || !index.isValid() || index.model() != this ||
        !value.canConvert<PackageInfoPtr>()) {
        return false;
    }
    const PackageInfoPtr package = value.value<PackageInfoPtr>();
    RepoItem *item = itemForIndex(index);
    // Only a package row takes a record: a folder given one would count as a package.
    if (!package || !item->holdsPackage()) {
        return false;
    }
    item->setPackageInfo(package);
    emit dataChanged(index, index, {PackageInfoRole, Qt::DecorationRole, Qt::DisplayRole});
    return true;
}

QVariant RepoModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    Q_UNUSED(section)
    Q_UNUSED(orientation)
    Q_UNUSED(role)
    return QVariant();
}

bool RepoModel::removeRows(int row, int count, const QModelIndex &parent)
{
    RepoItem *parentItem = itemForIndex(parent);
    // The repository item is never removed this way.
    if (parentItem == m_rootItem || count < 1 || row < 0 || row + count > parentItem->childCount()) {
        return false;
    }
    beginRemoveRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i) {
        parentItem->removeChild(parentItem->child(row));
    }
    endRemoveRows();
    // Folders exist only while they have children; the repository item stays.
    if (parentItem->childCount() == 0 && parentItem != m_repoItem) {
        removeRows(parentItem->row(), 1, parent.parent());
    }
    return true;
}

bool RepoModel::isPackageFolder(const QModelIndex &index) const
{
    return hasChildren(index) && !hasChildren(this->index(0, 0, index));
}

QList<QModelIndex> RepoModel::leafIndexes(const QAbstractItemModel *model, const QModelIndex &parent)
{
    QList<QModelIndex> leaves;
    if (!model) {
        return leaves;
    }
    const int rows = model->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = model->index(row, 0, parent);
        if (model->hasChildren(child)) {
            leaves.append(leafIndexes(model, child));
        } else {
            const PackageInfoPtr package = child.data(PackageInfoRole).value<PackageInfoPtr>();
            if (package && !package->name.isEmpty()) {
                leaves.append(child);
            }
        }
    }
    return leaves;
}

QModelIndex RepoModel::indexForPackage(const PackageInfoPtr &packageInfo) const
{
    if (!m_repoItem || !packageInfo) {
        return QModelIndex();
    }
    RepoItem *architecture = m_repoItem->child(packageInfo->architecture);
    RepoItem *component = architecture ? architecture->child(packageInfo->component) : nullptr;
    RepoItem *row = component ? component->child(packageInfo->name) : nullptr;
    return row ? indexForItem(row) : QModelIndex();
}

void RepoModel::repoPathChanged()
{
    const QString path = m_repoShell ? m_repoShell->repoPath() : QString();
    beginResetModel();
    m_rootItem->removeChildAt(0, m_rootItem->childCount());
    m_repoItem = nullptr;
    if (!path.isEmpty()) {
        m_repoItem = new RepoItem(QString());
        m_repoItem->setRepoInfo(m_repoShell->repoInfo());
        m_rootItem->appendChild(m_repoItem);
    }
    endResetModel();
}

RepoItem *RepoModel::folder(RepoItem *parentItem, const QModelIndex &parentIndex, const QString &name)
{
    RepoItem *found = parentItem->child(name);
    if (found) {
        return found;
    }
    const int row = parentItem->childCount();
    beginInsertRows(parentIndex, row, row);
    found = new RepoItem(name);
    parentItem->appendChild(name, found);
    endInsertRows();
    return found;
}

void RepoModel::addPackage(PackageInfoPtr packageInfo)
{
    addPackages({packageInfo});
}

void RepoModel::addPackages(const QList<PackageInfoPtr> &packages)
{
    if (!m_repoItem) {
        return;
    }
    // The folders in the order the records name them, then one insertion per component folder with its
    // new rows in the order announced: the same tree as one insertion per record.
    const QModelIndex repoIndex = index(0, 0);
    QList<RepoItem *> folders;
    QHash<RepoItem *, QList<PackageInfoPtr>> rows;
    for (const PackageInfoPtr &package : packages) {
        if (!package) {
            continue;
        }
        RepoItem *architecture = folder(m_repoItem, repoIndex, package->architecture);
        RepoItem *component = folder(architecture, indexForItem(architecture), package->component);
        auto it = rows.find(component);
        if (it == rows.end()) {
            folders.append(component);
            it = rows.insert(component, {});
        }
        it.value().append(package);
    }
    for (RepoItem *component : qAsConst(folders)) {
        const QList<PackageInfoPtr> &records = rows[component];
        QList<RepoItem *> items;
        items.reserve(records.size());
        for (const PackageInfoPtr &package : records) {
            items.append(new RepoItem(package));
        }
        const int first = component->childCount();
        beginInsertRows(indexForItem(component), first, first + items.size() - 1);
        component->appendPackages(items);
        endInsertRows();
    }
    for (const PackageInfoPtr &package : packages) {
        if (package) {
            emit packageAdded(package->dependsStatus);
        }
    }
}

void RepoModel::changePackage(PackageInfoPtr packageInfo)
{
    const QModelIndex row = indexForPackage(packageInfo);
    if (!row.isValid()) {
        return;
    }
    setData(row, QVariant::fromValue(packageInfo), PackageInfoRole);
    emit packageChanged();
}

void RepoModel::changePackages(const QList<PackageInfoPtr> &packages)
{
    if (packages.size() == 1) {
        changePackage(packages.first());
        return;
    }
    // Each row takes its record; then one announcement per run of neighbouring rows of one folder.
    QHash<RepoItem *, QVector<int>> changedRows;
    int changed = 0;
    for (const PackageInfoPtr &package : packages) {
        const QModelIndex row = indexForPackage(package);
        if (!row.isValid()) {
            continue;
        }
        RepoItem *item = itemForIndex(row);
        item->setPackageInfo(package);
        changedRows[item->parentItem()].append(row.row());
        ++changed;
    }
    for (auto it = changedRows.begin(); it != changedRows.end(); ++it) {
        QVector<int> &rowNumbers = it.value();
        std::sort(rowNumbers.begin(), rowNumbers.end());
        const QModelIndex parentIndex = indexForItem(it.key());
        int first = rowNumbers.first();
        int last = first;
        for (int i = 1; i <= rowNumbers.size(); ++i) {
            if (i < rowNumbers.size() && rowNumbers.at(i) <= last + 1) {
                last = rowNumbers.at(i);
                continue;
            }
            emit dataChanged(index(first, 0, parentIndex), index(last, 0, parentIndex),
                             {PackageInfoRole, Qt::DecorationRole, Qt::DisplayRole});
            if (i < rowNumbers.size()) {
                first = last = rowNumbers.at(i);
            }
        }
    }
    for (int i = 0; i < changed; ++i) {
        emit packageChanged();
    }
}

void RepoModel::removePackage(PackageInfoPtr packageInfo)
{
    const QModelIndex row = indexForPackage(packageInfo);
    if (!row.isValid()) {
        return;
    }
    if (removeRows(row.row(), 1, row.parent())) {
        emit packageRemoved(packageInfo->dependsStatus);
    }
}
