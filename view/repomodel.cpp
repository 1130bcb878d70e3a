#include "view/repomodel.h"

#include "engine/reposhell.h"
#include "platform/nimbicon.h"
#include "view/repoitem.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

// The engine announces from its job thread. Every announcement goes, in the order made, into this queue;
// the model takes it in its own thread, so a run of 60,000 additions is one queued call and one insertion
// per folder instead of 60,000 of each. While a run of additions or changes is still growing, the model
// waits a little (until the engine has been quiet for quietGap, at most holdLimit) for the run to end, since
// every insertion into or change of a large sorted folder costs time in proportion to the folder. The job
// thread only touches the queue under its mutex; the model leaves the queue when it is destroyed, so a late
// announcement finds nobody to post to.
struct RepoModel::Channel
{
    enum Kind { PathChanged, Added, Changed, Removed, Finished };
    struct Event
    {
        Kind kind;
        PackageInfoPtr package;
        int jobId;
    };

    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds holdLimit{150};
    static constexpr std::chrono::milliseconds quietGap{3};
    static constexpr int holdStepMs = 2;

    std::mutex mutex;
    RepoModel *receiver = nullptr;
    std::vector<Event> events;
    // A queued call of drainChannel is waiting.
    bool drainPosted = false;
    // The model holds a run of additions back and looks again on a timer.
    bool holding = false;
    Clock::time_point holdStart;
    Clock::time_point lastAnnouncement;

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
            lastAnnouncement = Clock::now();
            // In the model's own thread every announcement but a removal is applied at once (after those
            // still waiting); a removal stays queued, as the engine's removals always are.
            if (QThread::currentThread() == receiver->thread() && kind != Removed) {
                model = receiver;
                drainNow = true;
            } else if (!drainPosted && (!holding || (kind != Added && kind != Changed))) {
                drainPosted = true;
                RepoModel *target = receiver;
                QMetaObject::invokeMethod(
                    target, [target] { target->drainChannel(); }, Qt::QueuedConnection);
            }
        }
        if (drainNow) {
            model->drainChannel(false);
        }
    }

    // The next run of events of one kind (a single event for the kinds that are not batched). With mayHold
    // set, a run of additions or changes that is all the queue holds and still growing is held back (*held).
    std::vector<Event> take(bool mayHold, bool *held)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Event> taken;
        *held = false;
        if (events.empty()) {
            drainPosted = false;
            holding = false;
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
        if (batched && end == events.end() && mayHold) {
            const Clock::time_point now = Clock::now();
            if (!holding) {
                holding = true;
                holdStart = now;
            }
            if (now - lastAnnouncement < quietGap && now - holdStart < holdLimit) {
                drainPosted = false;
                *held = true;
                return taken;
            }
        }
        holding = false;
        taken.assign(std::make_move_iterator(events.begin()), std::make_move_iterator(end));
        events.erase(events.begin(), end);
        return taken;
    }

    // The records of a run, in the order announced.
    static QList<PackageInfoPtr> packagesOf(const std::vector<Event> &run)
    {
        QList<PackageInfoPtr> packages;
        packages.reserve(int(run.size()));
        for (const Event &event : run) {
            packages.append(event.package);
        }
        return packages;
    }
};

// A run of additions taken from the channel. Building 60,000 rows, inserting them and announcing each one in
// a single turn of the event loop would stall the window for far longer than a frame: the rows are built
// and the additions announced a slice at a time, and only the insertion itself is made at once. Folders are
// looked up when the rows go in, so nothing here points into the tree.
struct RepoModel::PendingAdd
{
    struct Group
    {
        QString architecture;
        QString component;
        QList<RepoItem *> items;
        QHash<QString, RepoItem *> byName;
    };

    QList<PackageInfoPtr> packages;
    std::vector<Group> groups;
    int built = 0;
    bool inserted = false;
    int announced = 0;

    ~PendingAdd()
    {
        if (!inserted) {
            for (const Group &group : groups) {
                qDeleteAll(group.items);
            }
        }
    }
};

namespace {

// The time one step of a run of additions may take before the event loop gets its turn.
constexpr int addSliceMs = 8;
// How many records are handled between two looks at the clock.
constexpr int addSliceRecords = 512;

} // namespace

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
    m_pendingAdd.reset();
    delete m_rootItem;
}

void RepoModel::drainChannel(bool mayHold)
{
    // A slot run by the run of additions under way that makes the engine announce in this thread: the
    // announcement waits for the run, which takes it up when done.
    if (m_adding) {
        return;
    }
    for (;;) {
        if (m_pendingAdd) {
            if (!continueAdding(mayHold ? addSliceMs : -1)) {
                // A timer, not a posted call: posted calls would go before the window's own timers.
                QTimer::singleShot(1, Qt::PreciseTimer, this, [this] { drainChannel(); });
                return;
            }
        }
        bool held = false;
        const std::vector<Channel::Event> events = m_channel->take(mayHold, &held);
        if (held) {
            QTimer::singleShot(Channel::holdStepMs, this, [this] { drainChannel(); });
            return;
        }
        if (events.empty()) {
            return;
        }
        switch (events.front().kind) {
        case Channel::PathChanged:
            repoPathChanged();
            break;
        case Channel::Added:
            m_pendingAdd = std::make_unique<PendingAdd>();
            m_pendingAdd->packages = Channel::packagesOf(events);
            // Taken up at the top of the loop.
            break;
        case Channel::Changed:
            changePackages(Channel::packagesOf(events));
            break;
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
    // What hasIndex asks, without its two virtual calls: the proxy asks for 60,000 indexes many times over
    // when it sorts a folder.
    if (column != 0 || parent.column() > 0) {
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

// A row shows its record's name, and its version when asked to: another record changes the shown text when
// either differs.
bool changesShownText(const RepoItem *item, const PackageInfo &package)
{
    const PackageInfo *shown = item->packageData();
    return shown->name != package.name || shown->version != package.version;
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

QVector<int> RepoModel::changedRoles(bool textChanged)
{
    // The display role only when the text changed: the proxy sorts and filters by it, and would otherwise
    // sort a whole folder again for every state the dependency check announces.
    if (textChanged) {
        return {PackageInfoRole, Qt::DecorationRole, Qt::DisplayRole};
    }
    return {PackageInfoRole, Qt::DecorationRole};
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
    const bool textChanged = changesShownText(item, *package);
    item->setPackageInfo(package);
    emit dataChanged(index, index, changedRoles(textChanged));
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
    // A run still under way goes in first, in the order announced.
    if (m_pendingAdd) {
        continueAdding(-1);
    }
    m_pendingAdd = std::make_unique<PendingAdd>();
    m_pendingAdd->packages = packages;
    continueAdding(-1);
}

bool RepoModel::continueAdding(int budgetMs)
{
    PendingAdd &run = *m_pendingAdd;
    m_adding = true;
    const auto done = qScopeGuard([this] { m_adding = false; });
    QElapsedTimer clock;
    clock.start();
    const auto spent = [&] { return budgetMs >= 0 && clock.elapsed() >= budgetMs; };
    // The rows, grouped by folder in the order the records name the folders; records come in runs of one
    // index (architecture and component), so the group of the previous record is tried first.
    while (run.built < run.packages.size()) {
        const int end = std::min<int>(run.packages.size(), run.built + addSliceRecords);
        PendingAdd::Group *group = run.groups.empty() ? nullptr : &run.groups.back();
        for (; run.built < end; ++run.built) {
            const PackageInfoPtr &package = run.packages.at(run.built);
            if (!package) {
                continue;
            }
            if (!group || package->architecture != group->architecture ||
                package->component != group->component) {
                const auto it =
                    std::find_if(run.groups.begin(), run.groups.end(), [&](const PendingAdd::Group &g) {
                        return g.architecture == package->architecture && g.component == package->component;
                    });
                if (it == run.groups.end()) {
                    run.groups.push_back(
                        PendingAdd::Group{package->architecture, package->component, {}, {}});
                    group = &run.groups.back();
                    group->items.reserve(run.packages.size() - run.built);
                } else {
                    group = &*it;
                }
            }
            RepoItem *item = new RepoItem(package);
            group->items.append(item);
            group->byName.insert(package->name, item);
        }
        if (spent()) {
            return false;
        }
    }
    // One insertion per component folder with its new rows in the order announced: the same tree as one
    // insertion per record.
    if (!run.inserted) {
        run.inserted = true;
        if (!m_repoItem) {
            for (const PendingAdd::Group &group : run.groups) {
                qDeleteAll(group.items);
            }
            m_pendingAdd.reset();
            return true;
        }
        const QModelIndex repoIndex = index(0, 0);
        std::vector<RepoItem *> components;
        components.reserve(run.groups.size());
        for (const PendingAdd::Group &group : run.groups) {
            RepoItem *architecture = folder(m_repoItem, repoIndex, group.architecture);
            components.push_back(folder(architecture, indexForItem(architecture), group.component));
        }
        for (std::size_t i = 0; i < run.groups.size(); ++i) {
            PendingAdd::Group &group = run.groups[i];
            RepoItem *component = components[i];
            const int first = component->childCount();
            beginInsertRows(indexForItem(component), first, first + group.items.size() - 1);
            component->appendPackages(group.items, std::move(group.byName));
            endInsertRows();
        }
        if (spent()) {
            return false;
        }
    }
    while (run.announced < run.packages.size()) {
        const int end = std::min<int>(run.packages.size(), run.announced + addSliceRecords);
        for (; run.announced < end; ++run.announced) {
            const PackageInfoPtr &package = run.packages.at(run.announced);
            if (package) {
                emit packageAdded(package->dependsStatus);
            }
        }
        if (run.announced < run.packages.size() && spent()) {
            return false;
        }
    }
    m_pendingAdd.reset();
    return true;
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
    bool textChanged = false;
    for (const PackageInfoPtr &package : packages) {
        const QModelIndex row = indexForPackage(package);
        if (!row.isValid()) {
            continue;
        }
        RepoItem *item = itemForIndex(row);
        textChanged = textChanged || changesShownText(item, *package);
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
                             changedRoles(textChanged));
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
