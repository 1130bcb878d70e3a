/*
 * Filters the dependency tree by each item's status, testing children by their own status too.
 * With a source model other than DependsModel the standard filter applies.
 */
#include "view/dependsproxymodel.h"

#include "view/dependsitem.h"
#include "view/dependsmodel.h"

DependsProxyModel::DependsProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

void DependsProxyModel::setStatusVisible(int status, bool visible)
{
    m_statusVisible.insert(status, visible);
}

bool DependsProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QModelIndex sourceIndex = sourceModel()->index(sourceRow, 0, sourceParent);
    const DependsItem *item =
        qobject_cast<const DependsModel *>(sourceModel()) ? DependsModel::itemForIndex(sourceIndex) : nullptr;
    if (!item) {
        return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
    }
    // A status for which no choice was recorded is hidden.
    return m_statusVisible.value(item->status(), false);
}
