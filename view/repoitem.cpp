/*
 * Builds and takes apart the tree that RepoModel shows, keeping the state of the folders in step
 * with the rows below them. Appending and removing follow one pattern: note the folder's state,
 * change the children and the counts, then pass the old and the new state to the parent's
 * propagateStatus(). m_children holds the order and owns the nodes, while m_childrenByName and
 * m_row are lookups beside it that must change with it. Nothing here tells a view, so RepoModel
 * wraps these calls in its own begin and end calls or signals.
 */
#include "view/repoitem.h"

#include <utility>

namespace {

PackageInfoPtr emptyRecord()
{
    PackageInfoPtr record(new PackageInfo);
    // A new record says "error"; a node's own record is undecided.
    record->dependsStatus = DEPENDS_UNDEFINED;
    return record;
}

} // namespace

RepoItem::RepoItem(const QString &name)
    : m_packageInfo(emptyRecord())
    , m_name(name)
{
    m_statusCounts.insert(DEPENDS_UNDEFINED, 0);
    m_statusCounts.insert(DEPENDS_ERROR, 0);
    m_statusCounts.insert(DEPENDS_SUCCESS, 0);
    updateSortPrefix();
}

// The later initialisers read m_packageInfo, which works because it is declared before them in the
// class.
RepoItem::RepoItem(const PackageInfoPtr &packageInfo)
    : m_packageInfo(packageInfo ? packageInfo : emptyRecord())
    , m_status(m_packageInfo->dependsStatus)
    , m_holdsPackage(!m_packageInfo->name.isEmpty())
{
    updateSortPrefix();
}

void RepoItem::updateSortPrefix()
{
    const QString &name = sortName();
    // Four 16-bit code units per word, the first one highest; missing ones are 0, so a shorter name sorts
    // before a longer one that begins with it.
    for (int word = 0; word < prefixWords; ++word) {
        quint64 packed = 0;
        for (int unit = 0; unit < 4; ++unit) {
            const int position = word * 4 + unit;
            // For "abc" the first word becomes 0x0061006200630000 and the other two stay 0. Names
            // that agree in their first 12 units get equal words, so a tie here does not mean
            // equal names.
            packed = (packed << 16) | (position < name.size() ? name.at(position).unicode() : 0);
        }
        m_sortPrefix[word] = packed;
    }
}

RepoItem::~RepoItem()
{
    qDeleteAll(m_children);
}

RepoItem *RepoItem::child(const QString &name) const
{
    return m_childrenByName.value(name, nullptr);
}

int RepoItem::status() const
{
    // Read from the shared record at each call, whereas m_status keeps the state this row was last
    // given.
    if (holdsPackage()) {
        return m_packageInfo->dependsStatus;
    }
    return aggregatedStatus();
}

int RepoItem::aggregatedStatus() const
{
    const int children = m_children.size();
    if (children == 0) {
        return DEPENDS_UNDEFINED;
    }
    if (m_statusCounts.value(DEPENDS_SUCCESS) == children) {
        return DEPENDS_SUCCESS;
    }
    if (m_statusCounts.value(DEPENDS_ERROR) >= 1) {
        return DEPENDS_ERROR;
    }
    return DEPENDS_UNDEFINED;
}

void RepoItem::propagateStatus(int oldStatus, int newStatus)
{
    RepoItem *folder = this;
    while (folder && oldStatus != newStatus) {
        // The parent has this folder counted under the state it had before the counts move, so
        // that state is taken first. With two of three children in success and one undecided, the
        // last one turning to success makes the folder go from undecided to success, and the loop
        // carries that pair upward; if the folder's state stays the same, the loop ends.
        const int before = folder->status();
        --folder->m_statusCounts[oldStatus];
        ++folder->m_statusCounts[newStatus];
        oldStatus = before;
        newStatus = folder->status();
        folder = folder->m_parent;
    }
}

void RepoItem::appendChild(RepoItem *child)
{
    child->m_parent = this;
    child->m_row = m_children.size();
    // Taken before the append, since the number of children alone can change the state: two
    // successful packages plus an undecided one give 2 of 3, no longer success.
    const int before = status();
    m_children.append(child);
    if (child->holdsPackage()) {
        ++m_statusCounts[child->m_packageInfo->dependsStatus];
    }
    if (m_parent) {
        m_parent->propagateStatus(before, status());
    }
}

void RepoItem::appendChild(const QString &name, RepoItem *child)
{
    m_childrenByName.insert(name, child);
    appendChild(child);
}

void RepoItem::appendPackages(const QList<RepoItem *> &children)
{
    appendPackages(children, QHash<QString, RepoItem *>());
}

void RepoItem::appendPackages(const QList<RepoItem *> &children, QHash<QString, RepoItem *> &&childrenByName)
{
    if (children.isEmpty()) {
        return;
    }
    const int before = status();
    // The ready hash replaces the folder's own, so it is taken only when there are no entries to
    // lose; otherwise the names go in one by one below.
    const bool hashed = !childrenByName.isEmpty() && m_childrenByName.isEmpty();
    if (hashed) {
        m_childrenByName = std::move(childrenByName);
    } else {
        m_childrenByName.reserve(m_childrenByName.size() + children.size());
    }
    m_children.reserve(m_children.size() + children.size());
    for (RepoItem *child : children) {
        child->m_parent = this;
        child->m_row = m_children.size();
        if (!hashed) {
            // A repeated name now leads to the later child; the earlier one stays in m_children
            // and is reached by row.
            m_childrenByName.insert(child->m_packageInfo->name, child);
        }
        m_children.append(child);
        if (child->holdsPackage()) {
            ++m_statusCounts[child->m_packageInfo->dependsStatus];
        }
    }
    if (m_parent) {
        m_parent->propagateStatus(before, status());
    }
}

void RepoItem::setPackageInfo(const PackageInfoPtr &packageInfo)
{
    if (!packageInfo) {
        return;
    }
    const int newStatus = packageInfo->dependsStatus;
    // Compared with m_status and not with the old record, because the caller may pass the same
    // shared record with its state already changed.
    if (m_status != newStatus) {
        if (m_parent) {
            m_parent->propagateStatus(m_status, newStatus);
        }
        m_status = newStatus;
    }
    m_packageInfo = packageInfo;
    m_holdsPackage = !packageInfo->name.isEmpty();
    updateSortPrefix();
}

bool RepoItem::removeChildAt(int position, int count)
{
    // The name hash is not touched here, so children registered by name must go through
    // removeChild(), or the hash would keep pointers to deleted nodes.
    if (position < 0 || position + count > m_children.size()) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const int before = status();
        RepoItem *child = m_children.at(position);
        // A package row is counted under the state it was last given, which is its record's.
        --m_statusCounts[child->holdsPackage() ? child->m_status : child->status()];
        m_children.removeAt(position);
        delete child;
        // The rows behind the gap move up by one, and removeChild() and the model's indexes rely
        // on m_row being exact.
        for (int row = position; row < m_children.size(); ++row) {
            m_children.at(row)->m_row = row;
        }
        if (m_parent) {
            m_parent->propagateStatus(before, status());
        }
    }
    return true;
}

bool RepoItem::removeChild(RepoItem *child)
{
    const int position = child ? child->m_row : -1;
    // The stored row gives the place without a search; the last test rejects a node that belongs
    // to another folder.
    if (position < 0 || position >= m_children.size() || m_children.at(position) != child) {
        return false;
    }
    // The child is registered under its package or folder name, unless a later child took that name.
    const QString name = child->sortName();
    if (m_childrenByName.value(name) == child) {
        m_childrenByName.remove(name);
    } else {
        // setPackageInfo() does not register a row again, so after a change of name its entry
        // still has the old key and is found by its value.
        for (auto it = m_childrenByName.begin(); it != m_childrenByName.end(); ++it) {
            if (it.value() == child) {
                m_childrenByName.remove(it.key());
                break;
            }
        }
    }
    return removeChildAt(position, 1);
}

QList<RepoItem *> RepoItem::leafItems()
{
    QList<RepoItem *> leaves;
    collectLeaves(leaves);
    return leaves;
}

void RepoItem::collectLeaves(QList<RepoItem *> &leaves)
{
    for (RepoItem *child : qAsConst(m_children)) {
        // A folder without children is listed as a leaf too, so callers that want packages must
        // check holdsPackage().
        if (child->childCount() > 0) {
            child->collectLeaves(leaves);
        } else {
            leaves.append(child);
        }
    }
}
