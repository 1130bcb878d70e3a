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
        m_sourceConnections.append(connect(sourceModel, &QAbstractItemModel::rowsAboutToBeInserted, this,
                                           [this](const QModelIndex &parent, int first, int last) {
                                               sourceAboutToChange(parent, first, last, true);
                                           }));
        m_sourceConnections.append(connect(sourceModel, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                           [this](const QModelIndex &parent, int first, int last) {
                                               sourceAboutToChange(parent, first, last, false);
                                           }));
    }
    QSortFilterProxyModel::setSourceModel(sourceModel);
    // ...and these after it has.
    if (sourceModel) {
        m_sourceConnections.append(connect(sourceModel, &QAbstractItemModel::rowsInserted, this,
                                           [this](const QModelIndex &, int, int) { sourceChanged(); }));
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
        if (m_frozenChildren) {
            if (row < 0 || row >= m_frozenChildren->size() || column != 0) {
                return QModelIndex();
            }
            return mapFromSource(m_frozenChildren->at(row));
        }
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
        if (m_frozenChildren) {
            return m_frozenChildren->size();
        }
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

QList<QPersistentModelIndex> RepoProxyModel::topChildrenSources() const
{
    QList<QPersistentModelIndex> sources;
    const QModelIndex topIndex = top();
    const int rows = topIndex.isValid() ? rowCount(topIndex) : 0;
    for (int row = 0; row < rows; ++row) {
        sources.append(QPersistentModelIndex(mapToSource(index(row, 0, topIndex))));
    }
    return sources;
}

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

void RepoProxyModel::sourceAboutToChange(const QModelIndex &sourceParent, int first, int last, bool insertion)
{
    if (m_guardDepth > 0) {
        ++m_guardDepth;
        return;
    }
    if (!guards(sourceParent)) {
        return;
    }
    m_guardDepth = 1;
    m_guard = Guard();
    m_guard.active = true;
    m_guard.insertion = insertion;
    m_guard.oldChildren = topChildrenSources();
    if (!insertion) {
        // Rows that views see below the top and that go with this removal.
        QVector<int> rows;
        for (int row = 0; row < m_guard.oldChildren.size(); ++row) {
            QModelIndex source = m_guard.oldChildren.at(row);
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
        const bool otherFolderFollows =
            folderGoes && sourceModel()->rowCount(sourceParent) > last - first + 1;
        if (!rows.isEmpty() && !otherFolderFollows && rows.last() - rows.first() + 1 == rows.size()) {
            beginRemoveRows(top(), rows.first(), rows.last());
            m_guard.announcedRemoval = true;
        } else if (!rows.isEmpty() || otherFolderFollows) {
            beginLayoutChange(m_guard);
        }
    }
    blockSignals(true);
}

void RepoProxyModel::sourceChanged()
{
    if (m_guardDepth > 1) {
        --m_guardDepth;
        return;
    }
    if (m_guardDepth == 0 || !m_guard.active) {
        return;
    }
    m_guardDepth = 0;
    blockSignals(false);
    Guard guard = m_guard;
    m_guard = Guard();
    if (guard.announcedRemoval) {
        endRemoveRows();
        return;
    }
    if (guard.layoutChange) {
        endLayoutChange(guard);
        return;
    }
    if (!guard.insertion) {
        return;
    }
    const QList<QPersistentModelIndex> now = topChildrenSources();
    if (now == guard.oldChildren) {
        return;
    }
    // The new rows, if they are one run and the old rows kept their order around it.
    int firstNew = -1;
    int lastNew = -1;
    bool oneRun = now.size() > guard.oldChildren.size();
    for (int row = 0; oneRun && row < now.size(); ++row) {
        if (!guard.oldChildren.contains(now.at(row))) {
            if (firstNew < 0) {
                firstNew = row;
            } else if (lastNew != row - 1) {
                oneRun = false;
            }
            lastNew = row;
        }
    }
    if (oneRun && firstNew >= 0) {
        QList<QPersistentModelIndex> rest = now;
        rest.erase(rest.begin() + firstNew, rest.begin() + lastNew + 1);
        oneRun = rest == guard.oldChildren;
    }
    const QList<QPersistentModelIndex> old = guard.oldChildren;
    m_frozenChildren = &old;
    if (oneRun && firstNew >= 0) {
        beginInsertRows(top(), firstNew, lastNew);
        m_frozenChildren = nullptr;
        endInsertRows();
        return;
    }
    beginLayoutChange(guard);
    m_frozenChildren = nullptr;
    endLayoutChange(guard);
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

bool RepoProxyModel::matchesFilter(int sourceRow, const QModelIndex &sourceParent) const
{
    const bool useRegExp = !m_appliedRegExp.isEmpty();
    if (!useRegExp && m_appliedExpression.pattern().isEmpty()) {
        return true;
    }
    const QAbstractItemModel *source = sourceModel();
    const auto matches = [&](int column) {
        const QString key = source->index(sourceRow, column, sourceParent).data(m_appliedRole).toString();
        return useRegExp ? m_appliedRegExp.indexIn(key) != -1 : m_appliedExpression.match(key).hasMatch();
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
    // A folder is announced before its first package: it stays, or its packages would never be shown.
    if (sourceParent.isValid()) {
        const PackageInfoPtr package = sourceIndex.data(Qt::UserRole).value<PackageInfoPtr>();
        if (package && package->name.isEmpty()) {
            return true;
        }
    }
    if (filterChanged() && !m_applyPosted) {
        m_applyPosted = true;
        QMetaObject::invokeMethod(
            const_cast<RepoProxyModel *>(this), [this] { const_cast<RepoProxyModel *>(this)->applyFilter(); },
            Qt::QueuedConnection);
    }
    return matchesFilter(sourceRow, sourceParent);
}

bool RepoProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    if (!m_repoModel || sortRole() != Qt::DisplayRole || isSortLocaleAware() || left.column() != 0 ||
        right.column() != 0) {
        return QSortFilterProxyModel::lessThan(left, right);
    }
    // The display texts compared without building them: name first, then the version when it is shown.
    const RepoItem *leftItem = m_repoModel->itemForIndex(left);
    const RepoItem *rightItem = m_repoModel->itemForIndex(right);
    const bool leftPackage = leftItem->holdsPackage();
    const bool rightPackage = rightItem->holdsPackage();
    if (!leftPackage || !rightPackage || m_repoModel->showPackageVersion()) {
        return QSortFilterProxyModel::lessThan(left, right);
    }
    return QString::compare(leftItem->packageInfo()->name, rightItem->packageInfo()->name,
                            sortCaseSensitivity()) < 0;
}
