#include "view/repoproxymodel.h"

#include "engine/packageinfo.h"
#include "view/repoitem.h"
#include "view/repomodel.h"

#include <algorithm>

RepoProxyModel::RepoProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_appliedRegExp(filterRegExp())
    , m_appliedExpression(filterRegularExpression())
    , m_appliedColumn(filterKeyColumn())
    , m_appliedRole(filterRole())
{
}

void RepoProxyModel::setSourceModel(QAbstractItemModel *sourceModel)
{
    for (const QMetaObject::Connection &connection : qAsConst(m_sourceConnections)) {
        disconnect(connection);
    }
    m_sourceConnections.clear();
    m_repoModel = qobject_cast<RepoModel *>(sourceModel);
    // Connected before the base class: these run before it maps the change...
    if (sourceModel) {
        // While the base class maps the source's own changes, the filter cannot have changed.
        m_sourceConnections.append(
            connect(sourceModel, &QAbstractItemModel::rowsInserted, this, [this] { ++m_sourceChangeDepth; }));
        m_sourceConnections.append(
            connect(sourceModel, &QAbstractItemModel::dataChanged, this, [this] { ++m_sourceChangeDepth; }));
        // The base class maps an insertion once the source has made it, a removal before it is made.
        m_sourceConnections.append(connect(sourceModel, &QAbstractItemModel::rowsInserted, this,
                                           &RepoProxyModel::sourceAboutToInsert));
        m_sourceConnections.append(connect(sourceModel, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                           &RepoProxyModel::sourceAboutToRemove));
    }
    QSortFilterProxyModel::setSourceModel(sourceModel);
    // ...and these after it has.
    if (sourceModel) {
        m_sourceConnections.append(connect(sourceModel, &QAbstractItemModel::rowsInserted, this,
                                           [this](const QModelIndex &, int, int) {
                                               sourceChanged();
                                               --m_sourceChangeDepth;
                                           }));
        m_sourceConnections.append(
            connect(sourceModel, &QAbstractItemModel::dataChanged, this, [this] { --m_sourceChangeDepth; }));
        m_sourceConnections.append(connect(sourceModel, &QAbstractItemModel::rowsRemoved, this,
                                           [this](const QModelIndex &, int, int) { sourceChanged(); }));
    }
}

QModelIndex RepoProxyModel::top() const
{
    return QSortFilterProxyModel::index(0, 0, QModelIndex());
}

QModelIndex RepoProxyModel::hiddenFolder() const
{
    const QModelIndex topIndex = top();
    if (!topIndex.isValid()) {
        return QModelIndex();
    }
    return QSortFilterProxyModel::index(0, 0, topIndex);
}

bool RepoProxyModel::isTop(const QModelIndex &index) const
{
    return index.isValid() && index == top();
}

bool RepoProxyModel::isChildOfTop(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return false;
    }
    const QModelIndex baseParent = QSortFilterProxyModel::parent(index);
    return baseParent.isValid() && isTop(baseParent);
}

QModelIndex RepoProxyModel::index(int row, int column, const QModelIndex &parent) const
{
    if (m_skipFirstLevel && isTop(parent)) {
        const QModelIndex folder = hiddenFolder();
        // No folder below the top: the top has no children (it must never become its own child).
        if (!folder.isValid()) {
            return QModelIndex();
        }
        return QSortFilterProxyModel::index(row, column, folder);
    }
    return QSortFilterProxyModel::index(row, column, parent);
}

int RepoProxyModel::rowCount(const QModelIndex &parent) const
{
    if (m_skipFirstLevel && isTop(parent)) {
        const QModelIndex folder = hiddenFolder();
        return folder.isValid() ? QSortFilterProxyModel::rowCount(folder) : 0;
    }
    return QSortFilterProxyModel::rowCount(parent);
}

QModelIndex RepoProxyModel::parent(const QModelIndex &child) const
{
    const QModelIndex baseParent = QSortFilterProxyModel::parent(child);
    if (m_skipFirstLevel && isChildOfTop(baseParent)) {
        return QSortFilterProxyModel::parent(baseParent);
    }
    return baseParent;
}

bool RepoProxyModel::hasChildren(const QModelIndex &parent) const
{
    if (m_skipFirstLevel && isTop(parent)) {
        return rowCount(parent) > 0;
    }
    return QSortFilterProxyModel::hasChildren(parent);
}

bool RepoProxyModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (m_skipFirstLevel && isTop(parent)) {
        const QModelIndex folder = hiddenFolder();
        // The source's removal is announced under the top as it happens.
        return folder.isValid() && QSortFilterProxyModel::removeRows(row, count, folder);
    }
    return QSortFilterProxyModel::removeRows(row, count, parent);
}

// ---------------------------------------------------------------------------------------------------------
// Changes at the hidden level

bool RepoProxyModel::guards(const QModelIndex &sourceParent) const
{
    if (!m_skipFirstLevel || !sourceParent.isValid()) {
        return false;
    }
    const QModelIndex topSource = mapToSource(top());
    if (!topSource.isValid()) {
        return false;
    }
    return sourceParent == topSource || sourceParent.parent() == topSource;
}

bool RepoProxyModel::openGuard(const QModelIndex &sourceParent)
{
    if (m_guard.active || !guards(sourceParent)) {
        return false;
    }
    m_guard = Guard();
    m_guard.active = true;
    return true;
}

int RepoProxyModel::insertPosition(const QModelIndex &proxyParent, const QModelIndex &sourceParent, int first,
                                   int count) const
{
    // Where the base class will put one new source row: the same search it makes, over its rows as they
    // are before it has taken the insertion in (their source rows still without the new ones).
    const bool compare = sortColumn() >= 0 && dynamicSortFilter();
    const int column = compare ? sortColumn() : 0;
    const QModelIndex added = sourceModel()->index(first, column, sourceParent);
    int low = 0;
    int high = QSortFilterProxyModel::rowCount(proxyParent) - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        int existingRow = mapToSource(QSortFilterProxyModel::index(middle, column, proxyParent)).row();
        if (existingRow >= first) {
            existingRow += count;
        }
        bool before;
        if (compare) {
            const QModelIndex existing = sourceModel()->index(existingRow, column, sourceParent);
            before =
                sortOrder() == Qt::AscendingOrder ? lessThan(added, existing) : lessThan(existing, added);
        } else {
            before = first < existingRow;
        }
        if (before) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

void RepoProxyModel::beginLayoutChange(Guard &guard)
{
    guard.layoutChange = true;
    emit layoutAboutToBeChanged();
    guard.oldPersistent = persistentIndexList();
    for (const QModelIndex &index : qAsConst(guard.oldPersistent)) {
        guard.persistentSources.append(QPersistentModelIndex(mapToSource(index)));
    }
}

void RepoProxyModel::endLayoutChange(Guard &guard)
{
    QModelIndexList now;
    for (const QPersistentModelIndex &source : qAsConst(guard.persistentSources)) {
        QModelIndex mapped = mapFromSource(source);
        // A row that is no longer reachable through this proxy's parents is gone for the views.
        if (mapped.isValid() && index(mapped.row(), mapped.column(), parent(mapped)) != mapped) {
            mapped = QModelIndex();
        }
        now.append(mapped);
    }
    changePersistentIndexList(guard.oldPersistent, now);
    emit layoutChanged();
}

void RepoProxyModel::sourceAboutToInsert(const QModelIndex &sourceParent, int first, int last)
{
    if (!openGuard(sourceParent)) {
        return;
    }
    const QModelIndex topIndex = top();
    const QModelIndex folder = hiddenFolder();
    const QModelIndex folderSource = mapToSource(folder);
    const int count = last - first + 1;
    if (folderSource.isValid() && sourceParent == folderSource) {
        // New component folders: one row is announced where it will be; more at once become a layout change.
        if (count == 1 && filterAcceptsRow(first, sourceParent)) {
            const int position = insertPosition(folder, sourceParent, first, count);
            m_guard.insertedSource = QPersistentModelIndex(sourceModel()->index(first, 0, sourceParent));
            m_guard.insertedRow = position;
            beginInsertRows(topIndex, position, position);
            m_guard.announcedInsertion = true;
        } else if (count > 1) {
            beginLayoutChange(m_guard);
        }
    } else if (sourceParent.parent() != mapToSource(topIndex).parent() &&
               sourceParent != mapToSource(topIndex)) {
        // Components of an architecture that is not shown: nothing visible changes.
    } else if (sourceParent == mapToSource(topIndex)) {
        // A new architecture folder. It changes what is shown when it takes the place of the shown one, or
        // is the first and already has rows.
        bool changesShown = false;
        for (int row = first; row <= last && !changesShown; ++row) {
            if (!folder.isValid()) {
                changesShown = sourceModel()->hasChildren(sourceModel()->index(row, 0, sourceParent));
            } else {
                changesShown = insertPosition(topIndex, sourceParent, row, count) == 0;
            }
        }
        if (changesShown) {
            beginLayoutChange(m_guard);
        }
        suspendLevel();
    }
    blockSignals(true);
}

void RepoProxyModel::sourceAboutToRemove(const QModelIndex &sourceParent, int first, int last)
{
    if (!openGuard(sourceParent)) {
        return;
    }
    const QModelIndex topIndex = top();
    // The rows that views see below the top and that go with this removal.
    QVector<int> rows;
    const int shown = rowCount(topIndex);
    for (int row = 0; row < shown; ++row) {
        QModelIndex source = mapToSource(index(row, 0, topIndex));
        while (source.isValid() && source.parent() != sourceParent) {
            source = source.parent();
        }
        if (source.isValid() && source.row() >= first && source.row() <= last) {
            rows.append(row);
        }
    }
    const QModelIndex folderSource = mapToSource(hiddenFolder());
    const bool folderGoes = folderSource.isValid() && folderSource.parent() == sourceParent &&
                            folderSource.row() >= first && folderSource.row() <= last;
    const bool otherFolderFollows = folderGoes && sourceModel()->rowCount(sourceParent) > last - first + 1;
    if (!rows.isEmpty() && !otherFolderFollows && rows.last() - rows.first() + 1 == rows.size()) {
        beginRemoveRows(topIndex, rows.first(), rows.last());
        m_guard.announcedRemoval = true;
    } else if (!rows.isEmpty() || otherFolderFollows) {
        beginLayoutChange(m_guard);
    }
    if (sourceParent == mapToSource(topIndex)) {
        suspendLevel();
    }
    blockSignals(true);
}

void RepoProxyModel::suspendLevel()
{
    // A change among the architecture folders is the base class's own below the top: it must see its own
    // parents while it keeps the persistent indexes, or it would move the component folders' ones too.
    m_guard.levelSuspended = true;
    m_skipFirstLevel = false;
}

void RepoProxyModel::sourceChanged()
{
    if (!m_guard.active) {
        return;
    }
    blockSignals(false);
    Guard guard = m_guard;
    m_guard = Guard();
    if (guard.levelSuspended) {
        m_skipFirstLevel = true;
    }
    if (guard.announcedRemoval) {
        endRemoveRows();
    } else if (guard.announcedInsertion) {
        endInsertRows();
        const QModelIndex topIndex = top();
        // Should the base class have put the row elsewhere, the views are told by a layout change.
        if (mapToSource(index(guard.insertedRow, 0, topIndex)) != QModelIndex(guard.insertedSource)) {
            Guard resync;
            beginLayoutChange(resync);
            endLayoutChange(resync);
        }
    } else if (guard.layoutChange) {
        endLayoutChange(guard);
    }
}

void RepoProxyModel::hideFirstLevel()
{
    setFirstLevelHidden(true);
}

void RepoProxyModel::showFirstLevel()
{
    setFirstLevelHidden(false);
}

void RepoProxyModel::setFirstLevelHidden(bool hidden)
{
    if (m_skipFirstLevel == hidden) {
        return;
    }
    if (QSortFilterProxyModel::rowCount(QModelIndex()) == 0) {
        m_skipFirstLevel = hidden;
        return;
    }
    Guard guard;
    beginLayoutChange(guard);
    m_skipFirstLevel = hidden;
    endLayoutChange(guard);
}

// ---------------------------------------------------------------------------------------------------------
// Filtering and sorting

bool RepoProxyModel::filterChanged() const
{
    return filterRegExp() != m_appliedRegExp || filterRegularExpression() != m_appliedExpression ||
           filterKeyColumn() != m_appliedColumn || filterRole() != m_appliedRole;
}

void RepoProxyModel::applyFilter()
{
    m_applyPosted = false;
    if (!filterChanged()) {
        return;
    }
    m_appliedRegExp = filterRegExp();
    m_appliedExpression = filterRegularExpression();
    m_appliedColumn = filterKeyColumn();
    m_appliedRole = filterRole();
    invalidate();
}

bool RepoProxyModel::matchesFilter(int sourceRow, const QModelIndex &sourceParent, const RepoItem *item) const
{
    const bool useRegExp = !m_appliedRegExp.isEmpty();
    if (!useRegExp && m_appliedExpression.pattern().isEmpty()) {
        return true;
    }
    const QAbstractItemModel *source = sourceModel();
    const auto matchesText = [&](const QString &key) {
        return useRegExp ? m_appliedRegExp.indexIn(key) != -1 : m_appliedExpression.match(key).hasMatch();
    };
    // A package row's text is its name (unless the version is shown): no QVariant for each of 60,000 rows.
    if (item && item->holdsPackage() && m_appliedRole == Qt::DisplayRole &&
        !m_repoModel->showPackageVersion() && m_appliedColumn <= 0) {
        return matchesText(item->sortName());
    }
    const auto matches = [&](int column) {
        return matchesText(source->index(sourceRow, column, sourceParent).data(m_appliedRole).toString());
    };
    if (m_appliedColumn < 0) {
        const int columns = source->columnCount(sourceParent);
        for (int column = 0; column < columns; ++column) {
            if (matches(column)) {
                return true;
            }
        }
        return false;
    }
    return matches(m_appliedColumn);
}

bool RepoProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *source = sourceModel();
    const QModelIndex sourceIndex = source->index(sourceRow, 0, sourceParent);
    if (source->hasChildren(sourceIndex)) {
        return true;
    }
    // The row's node, found once for the check below and the filter (null for another source model).
    const RepoItem *item = m_repoModel ? m_repoModel->itemForIndex(sourceIndex) : nullptr;
    // A folder is announced before its first package: it stays, or its packages would never be shown.
    if (sourceParent.isValid()) {
        if (item) {
            if (!item->holdsPackage()) {
                return true;
            }
        } else {
            const PackageInfoPtr package = sourceIndex.data(Qt::UserRole).value<PackageInfoPtr>();
            if (package && package->name.isEmpty()) {
                return true;
            }
        }
    }
    if (m_sourceChangeDepth == 0 && !m_applyPosted && filterChanged()) {
        m_applyPosted = true;
        QMetaObject::invokeMethod(
            const_cast<RepoProxyModel *>(this), [this] { const_cast<RepoProxyModel *>(this)->applyFilter(); },
            Qt::QueuedConnection);
    }
    return matchesFilter(sourceRow, sourceParent, item);
}

namespace {

// Compares name + "_" + version of two rows by UTF-16 code units, as a case-sensitive QString::compare
// of the built texts does.
int compareShownVersions(const QString &leftName, const QString &leftVersion, const QString &rightName,
                         const QString &rightVersion)
{
    struct Joined
    {
        const QString &name;
        const QString &version;
        int size() const { return name.size() + 1 + version.size(); }
        ushort at(int i) const
        {
            if (i < name.size()) {
                return name.at(i).unicode();
            }
            if (i == name.size()) {
                return ushort('_');
            }
            return version.at(i - name.size() - 1).unicode();
        }
    };
    const Joined left{leftName, leftVersion};
    const Joined right{rightName, rightVersion};
    const int common = qMin(left.size(), right.size());
    for (int i = 0; i < common; ++i) {
        const ushort l = left.at(i);
        const ushort r = right.at(i);
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    return left.size() - right.size();
}

} // namespace

bool RepoProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    if (!m_repoModel || sortRole() != Qt::DisplayRole || isSortLocaleAware() || left.column() != 0 ||
        right.column() != 0) {
        return QSortFilterProxyModel::lessThan(left, right);
    }
    // The display texts compared without building them, and mostly without reading the records.
    const RepoItem *leftItem = m_repoModel->itemForIndex(left);
    const RepoItem *rightItem = m_repoModel->itemForIndex(right);
    if (m_repoModel->showPackageVersion() && (leftItem->holdsPackage() || rightItem->holdsPackage())) {
        if (sortCaseSensitivity() != Qt::CaseSensitive || !leftItem->holdsPackage() ||
            !rightItem->holdsPackage()) {
            return QSortFilterProxyModel::lessThan(left, right);
        }
        // Two package rows showing "name_version". A difference within the packed name prefixes decides
        // when neither name has ended there (a name that ends early is followed by "_" in the shown text);
        // otherwise the texts are compared piece by piece, without building them.
        const quint64 *leftPrefix = leftItem->sortPrefix();
        const quint64 *rightPrefix = rightItem->sortPrefix();
        for (int word = 0; word < RepoItem::prefixWords; ++word) {
            if (leftPrefix[word] != rightPrefix[word]) {
                const quint64 difference = leftPrefix[word] ^ rightPrefix[word];
                const int shift = (63 - __builtin_clzll(difference)) / 16 * 16;
                const quint64 leftUnit = (leftPrefix[word] >> shift) & 0xffff;
                const quint64 rightUnit = (rightPrefix[word] >> shift) & 0xffff;
                if (leftUnit != 0 && rightUnit != 0) {
                    return leftUnit < rightUnit;
                }
                break;
            }
        }
        const PackageInfo *leftPackage = leftItem->packageData();
        const PackageInfo *rightPackage = rightItem->packageData();
        return compareShownVersions(leftPackage->name, leftPackage->version, rightPackage->name,
                                    rightPackage->version) < 0;
    }
    if (leftItem->parentItem() == m_repoModel->itemForIndex(QModelIndex()) ||
        rightItem->parentItem() == m_repoModel->itemForIndex(QModelIndex())) {
        // The repository item shows its description's name.
        return QSortFilterProxyModel::lessThan(left, right);
    }
    if (sortCaseSensitivity() == Qt::CaseSensitive) {
        const quint64 *leftPrefix = leftItem->sortPrefix();
        const quint64 *rightPrefix = rightItem->sortPrefix();
        for (int word = 0; word < RepoItem::prefixWords; ++word) {
            if (leftPrefix[word] != rightPrefix[word]) {
                return leftPrefix[word] < rightPrefix[word];
            }
        }
    }
    return QString::compare(leftItem->sortName(), rightItem->sortName(), sortCaseSensitivity()) < 0;
}
