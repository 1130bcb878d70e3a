#pragma once

#include <QPersistentModelIndex>
#include <QRegExp>
#include <QRegularExpression>
#include <QSortFilterProxyModel>

class RepoItem;
class RepoModel;

// The proxy between a RepoModel and its tree view. It keeps folders whatever the search text and filters
// package rows by it, and for a repository with a single architecture it hides the architecture level: the
// component folders then appear directly below the repository item (the top), and every change at that
// level is announced under the top. mapToSource gives the RepoModel's own indexes in both modes.
//
// A new search text (setFilterFixedString and the like, as a KFilterProxySearchLine sets it) takes effect
// on the next turn of the event loop, as one layout change: filtering row by row would announce every run
// of hidden rows on its own, which takes minutes over a large folder.
class RepoProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit RepoProxyModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *sourceModel) override;

    // Hide or show the architecture level; with rows present, views are told by a layout change.
    void hideFirstLevel();
    void showFirstLevel();
    bool isFirstLevelHidden() const { return m_skipFirstLevel; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // In the proxy's own mapping (before the level is hidden): the repository item, and its children.
    bool isTop(const QModelIndex &index) const;
    bool isChildOfTop(const QModelIndex &index) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    // A change of the source at the hidden level or the one above it, while the base class maps it with
    // its own (misleading) announcements held back.
    struct Guard
    {
        bool active = false;
        bool announcedInsertion = false;
        bool announcedRemoval = false;
        bool layoutChange = false;
        bool levelSuspended = false;
        QPersistentModelIndex insertedSource;
        int insertedRow = -1;
        QModelIndexList oldPersistent;
        QList<QPersistentModelIndex> persistentSources;
    };

    QModelIndex top() const;
    QModelIndex hiddenFolder() const;
    bool guards(const QModelIndex &sourceParent) const;
    // A fresh guard for a change below sourceParent; false when the change needs none or one is open.
    bool openGuard(const QModelIndex &sourceParent);
    int insertPosition(const QModelIndex &proxyParent, const QModelIndex &sourceParent, int first,
                       int count) const;
    void sourceAboutToInsert(const QModelIndex &sourceParent, int first, int last);
    void sourceAboutToRemove(const QModelIndex &sourceParent, int first, int last);
    void sourceChanged();
    void suspendLevel();
    void beginLayoutChange(Guard &guard);
    void endLayoutChange(Guard &guard);
    void setFirstLevelHidden(bool hidden);
    // Takes the filter now set as the one rows are filtered by.
    void applyFilter();
    bool filterChanged() const;
    // item: the row's node when the source is a RepoModel, else null.
    bool matchesFilter(int sourceRow, const QModelIndex &sourceParent, const RepoItem *item) const;

    bool m_skipFirstLevel = false;
    RepoModel *m_repoModel = nullptr;
    Guard m_guard;
    // The filter rows are filtered by; it follows the base class's filter one turn of the event loop later.
    QRegExp m_appliedRegExp;
    QRegularExpression m_appliedExpression;
    int m_appliedColumn = 0;
    int m_appliedRole = Qt::DisplayRole;
    mutable bool m_applyPosted = false;
    int m_sourceChangeDepth = 0;
    QList<QMetaObject::Connection> m_sourceConnections;
};
