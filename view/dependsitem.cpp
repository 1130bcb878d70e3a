/*
 * Implements the tree nodes the dependency model walks. Children are created only through the two
 * append methods, which keep the child list and each child's parent pointer in agreement.
 */
#include "view/dependsitem.h"

#include "view/packagedependitem.h"
#include "view/packageitem.h"

DependsItem::DependsItem(const QString &name, DependsItem *parent)
    : DependsItem(PlainType, -1, name, parent)
{
}

DependsItem::DependsItem(int type, int status, const QString &name, DependsItem *parent)
    : QObject(parent)
    , m_type(type)
    , m_status(status)
    , m_name(name)
    , m_parent(parent)
{
}

// Children are also QObject children of this item. Deleting them here takes them off QObject's own
// list, so its destructor does not delete them again.
DependsItem::~DependsItem()
{
    removeChildren();
}

QString DependsItem::text() const
{
    return m_name;
}

DependsItem *DependsItem::child(int row) const
{
    if (row < 0 || row >= m_children.size()) {
        return nullptr;
    }
    return m_children.at(row);
}

int DependsItem::row() const
{
    if (!m_parent) {
        return 0;
    }
    // A linear search, so the row stays right without a stored number that could go stale.
    return m_parent->m_children.indexOf(const_cast<DependsItem *>(this));
}

void DependsItem::removeChildren()
{
    const QList<DependsItem *> children = m_children;
    m_children.clear();
    qDeleteAll(children);
}

DependsItem *DependsItem::appendDependChild(const QString &name, PackageDepend *depend)
{
    DependsItem *item = new PackageDependItem(name, depend, this);
    m_children.append(item);
    return item;
}

DependsItem *DependsItem::appendPackageChild(Package *package)
{
    DependsItem *item = new PackageItem(package, this);
    m_children.append(item);
    return item;
}
