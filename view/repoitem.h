#pragma once

#include "engine/packageinfo.h"
#include "engine/repoinfo.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

// One node of the repository tree: the invisible root, the repository item, an architecture or component
// folder, or a package row. Every node owns its children. Folders count how many of their direct children
// are in each dependency state, so a folder's aggregated state needs no walk of its subtree.
class RepoItem
{
public:
    // The root, the repository item or a folder: a record of its own with no name and state -1.
    explicit RepoItem(const QString &name);
    // A package row holding the engine's shared record.
    explicit RepoItem(const PackageInfoPtr &packageInfo);
    ~RepoItem();
    RepoItem(const RepoItem &) = delete;
    RepoItem &operator=(const RepoItem &) = delete;

    int childCount() const { return m_children.size(); }
    RepoItem *child(int row) const
    {
        return row >= 0 && row < m_children.size() ? m_children.at(row) : nullptr;
    }
    RepoItem *child(const QString &name) const;
    int row() const { return m_row; }
    RepoItem *parentItem() const { return m_parent; }
    PackageInfoPtr packageInfo() const { return m_packageInfo; }
    // The record itself, without a new reference (for comparisons in tight loops).
    const PackageInfo *packageData() const { return m_packageInfo.data(); }
    RepoInfo repoInfo() const { return m_repoInfo; }
    void setRepoInfo(const RepoInfo &info) { m_repoInfo = info; }
    QString name() const { return m_name; }
    // A node holds a package when its record has a name.
    bool holdsPackage() const { return m_holdsPackage; }
    // The name a package row or folder is sorted by (the package name or the folder name).
    const QString &sortName() const { return m_holdsPackage ? m_packageInfo->name : m_name; }
    // Its first code units, packed so that comparing the words in order compares the names as far as they
    // reach: sorting 60,000 rows then mostly never leaves the nodes for the records.
    static constexpr int prefixWords = 3;
    const quint64 *sortPrefix() const { return m_sortPrefix; }

    // A package row: its record's state; any other node: its aggregated state.
    int status() const;
    int aggregatedStatus() const;
    // How many direct children are counted in a state (0 for a state never counted).
    int statusCount(int status) const { return m_statusCounts.value(status); }

    void appendChild(RepoItem *child);
    void appendChild(const QString &name, RepoItem *child);
    // Appends many package rows at once, registered under their package names; the counts and the
    // folders above change as if they had been appended one by one.
    void appendPackages(const QList<RepoItem *> &children);
    // The same, with the children's names already hashed (name to child, the last of a name winning): a
    // folder without children takes the hash as it is.
    void appendPackages(const QList<RepoItem *> &children, QHash<QString, RepoItem *> &&childrenByName);
    // A package row takes another record; a change of state moves the counts upward.
    void setPackageInfo(const PackageInfoPtr &packageInfo);
    bool removeChildAt(int position, int count);
    bool removeChild(RepoItem *child);

    // The nodes without children below this one, depth first in row order.
    QList<RepoItem *> leafItems();

private:
    // Moves one child from oldStatus to newStatus in this folder's counts and carries the change upward as
    // far as it changes a folder's aggregated state.
    void propagateStatus(int oldStatus, int newStatus);
    void collectLeaves(QList<RepoItem *> &leaves);
    void updateSortPrefix();

    PackageInfoPtr m_packageInfo;
    RepoInfo m_repoInfo;
    QList<RepoItem *> m_children;
    // Name to child (hashed: a component folder may hold 60,000 packages).
    QHash<QString, RepoItem *> m_childrenByName;
    RepoItem *m_parent = nullptr;
    // The position in the parent's children, kept up to date so that finding a row's index costs nothing.
    int m_row = 0;
    QString m_name;
    int m_status = DEPENDS_UNDEFINED;
    QMap<int, int> m_statusCounts;
    bool m_holdsPackage = false;
    quint64 m_sortPrefix[prefixWords] = {};
};
