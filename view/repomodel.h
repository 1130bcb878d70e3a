#pragma once

#include "engine/enginetypes.h"
#include "engine/packageinfo.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPointer>

#include <memory>

class RepoItem;
class RepoShell;

// The package tree of one open repository: the repository item, below it one folder per architecture,
// below those one folder per component, below those the packages. It follows its engine's signals and never
// asks the engine for its package list. Roles: 256 the row's PackageInfoPtr, 257 the RepoInfo of the
// repository item, 258 the row's dependency state.
class RepoModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Roles {
        PackageInfoRole = Qt::UserRole,
        RepoInfoRole = Qt::UserRole + 1,
        StatusRole = Qt::UserRole + 2
    };

    RepoModel(RepoShell *repoShell, QObject *parent = nullptr);
    ~RepoModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // Package rows show "name_version" when set; nothing is announced, rows show it when next painted.
    void setShowPackageVersion(bool show) { m_showPkgVersion = show; }
    bool showPackageVersion() const { return m_showPkgVersion; }
    // The index has children and its first child has none: a component folder.
    bool isPackageFolder(const QModelIndex &index) const;
    // The package rows below parent, depth first in row order (only rows that hold a package).
    static QList<QModelIndex> leafIndexes(const QAbstractItemModel *model, const QModelIndex &parent);
    // The edge length of a state overlay on an icon of the given edge length.
    static int overlaySize(int edge) { return edge / 2; }

    // The node behind an index of this model (the invisible root for an invalid index).
    RepoItem *itemForIndex(const QModelIndex &index) const;
    // The repository item, or null while the engine has no repository.
    RepoItem *repoItem() const { return m_repoItem; }
    // The row of a record found by architecture, component and name; invalid when there is none.
    QModelIndex indexForPackage(const PackageInfoPtr &packageInfo) const;
    void removePackage(PackageInfoPtr packageInfo);

signals:
    void packageAdded(int status);
    void packageChanged();
    void packageRemoved(int status);
    void updateStatusLine();

private slots:
    void repoPathChanged();
    void addPackage(PackageInfoPtr packageInfo);
    void changePackage(PackageInfoPtr packageInfo);

private:
    struct Channel;
    friend struct Channel;
    struct PendingAdd;

    // Takes the engine's announcements in the order they were made and applies them; runs of additions
    // and of changes are applied as one insertion per folder and one announcement per run of rows.
    // mayHold: a run of additions of a running job may wait for more (not when the engine announced in
    // this thread, where the caller sees the rows at once).
    void drainChannel(bool mayHold = true);
    void addPackages(const QList<PackageInfoPtr> &packages);
    // A run of additions goes in three steps: its rows are built, then inserted (one insertion per
    // folder), then announced one by one. With a time budget (in ms) the building and the announcing stop
    // once it is spent and the run goes on later; -1 finishes it. Returns whether the run is done.
    bool continueAdding(int budgetMs);
    void changePackages(const QList<PackageInfoPtr> &packages);
    RepoItem *folder(RepoItem *parentItem, const QModelIndex &parentIndex, const QString &name);
    QModelIndex indexForItem(RepoItem *item) const;
    static QVector<int> changedRoles(bool textChanged);
    QIcon folderIcon(int status) const;
    QIcon packageIcon(bool isSigned, int status) const;

    RepoItem *m_rootItem;
    RepoItem *m_repoItem = nullptr;
    QPointer<RepoShell> m_repoShell;
    bool m_showPkgVersion = false;
    std::shared_ptr<Channel> m_channel;
    // The run of additions under way, while the channel's later announcements wait behind it.
    std::unique_ptr<PendingAdd> m_pendingAdd;
    bool m_adding = false;
    mutable QHash<int, QIcon> m_icons;
    QFont m_repoFont;
};
