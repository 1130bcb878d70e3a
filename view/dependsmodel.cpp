/*
 * Presents a package's dependencies as a tree with one column per searched source. setDependencies
 * copies the map and builds items that point into the copy, and each model index carries a pointer
 * to its item. Cell data then goes from the index to the item, to the entry or package behind it,
 * and to the result stored there under the column's key. Set the source list and source key before
 * setDependsRepoType, which reads both, and set the columns before setDependencies, whose reset
 * makes views ask for them again.
 */
#include "view/dependsmodel.h"

#include "engine/engineconstants.h"
#include "engine/enginetypes.h"
#include "view/dependsitem.h"
#include "view/packagedependitem.h"
#include "view/packageitem.h"

#include <QIcon>

namespace {

QIcon stateIcon(const QString &name)
{
    return QIcon::fromTheme(name);
}

const QString &undefinedIconName()
{
    static const QString name = QStringLiteral("dialog-question");
    return name;
}
const QString &successIconName()
{
    static const QString name = QStringLiteral("dialog-ok-apply");
    return name;
}
const QString &errorIconName()
{
    static const QString name = QStringLiteral("dialog-close");
    return name;
}
const QString &noResultText()
{
    static const QString text = QStringLiteral(" - ");
    return text;
}

} // namespace

DependsModel::DependsModel(QObject *parent)
    : QAbstractItemModel(parent)
    , m_rootItem(new DependsItem(QStringLiteral("root")))
{
    resetColumns();
}

DependsModel::~DependsModel()
{
    // The root has no QObject parent, so the model must delete it; the rest of the tree goes with
    // it.
    delete m_rootItem;
}

void DependsModel::resetColumns()
{
    m_headers = QStringList{tr("Package")};
}

void DependsModel::setDependsRepoType(int dependsRepoType)
{
    resetColumns();
    // The flags are tested separately, so with both set the local column comes first and the
    // matching sources follow in list order.
    if (dependsRepoType & DEPENDS_REPO_LOCAL) {
        m_headers.append(EngineConstants::localSourceKey);
    }
    if (dependsRepoType & DEPENDS_REPO_PUBLIC) {
        for (const QString &source : qAsConst(m_sources)) {
            // URI, suite, then the source's architectures.
            const QStringList parts = source.split(QLatin1Char(' '), Qt::KeepEmptyParts);
            // With the key "arm64", the source "uri stable amd64 arm64" matches at index 3.
            // Starting at 2 keeps a suite of that name from matching, and the break keeps a source
            // that repeats an architecture from getting two columns.
            for (int i = 2; i < parts.size(); ++i) {
                if (parts.at(i).trimmed() == m_sourceKey) {
                    m_headers.append(source);
                    break;
                }
            }
        }
    }
    m_dependsRepoType = dependsRepoType;
}

void DependsModel::setDependencies(const QMap<QString, PackageDepend> &dependencies)
{
    // Indexes hold raw item pointers, so views must drop theirs before the items are deleted.
    beginResetModel();
    // The old items point into the old map, so they go before it is replaced.
    m_rootItem->removeChildren();
    m_dependencies = dependencies;
    // The items point into this copy: it must own its map and every list in it, or a change of the
    // caller's map (or its end) would move what they point to.
    m_dependencies.detach();
    // Detaching runs from the outside in: copying an outer container puts its elements at new
    // addresses and shares their inner lists again, which would undo any inner detach done
    // earlier. No pointer is taken until all of it is finished.
    for (auto entry = m_dependencies.begin(); entry != m_dependencies.end(); ++entry) {
        PackageDepend &depend = entry.value();
        depend.packages.detach();
        for (Package &alternative : depend.packages) {
            alternative.providers().detach();
            alternative.foundedVersions.detach();
            for (Package &provider : alternative.providers()) {
                provider.foundedVersions.detach();
            }
        }
    }
    for (auto entry = m_dependencies.begin(); entry != m_dependencies.end(); ++entry) {
        PackageDepend &depend = entry.value();
        DependsItem *dependItem = m_rootItem->appendDependChild(entry.key(), &depend);
        // Several alternatives get a row each, with their providers below. A single alternative is
        // merged into the entry's row, so its providers hang directly under the entry: "a | b"
        // gives two child rows, while "a" with two providers gives those two providers.
        if (depend.packages.size() > 1) {
            for (Package &alternative : depend.packages) {
                DependsItem *alternativeItem = dependItem->appendPackageChild(&alternative);
                for (Package &provider : alternative.providers()) {
                    alternativeItem->appendPackageChild(&provider);
                }
            }
        } else if (depend.packages.size() == 1) {
            for (Package &provider : depend.packages.first().providers()) {
                dependItem->appendPackageChild(&provider);
            }
        }
    }
    endResetModel();
}

DependsItem *DependsModel::itemForIndex(const QModelIndex &index)
{
    return index.isValid() ? static_cast<DependsItem *>(index.internalPointer()) : nullptr;
}

QModelIndex DependsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent)) {
        return QModelIndex();
    }
    const DependsItem *parentItem = parent.isValid() ? itemForIndex(parent) : m_rootItem;
    DependsItem *child = parentItem->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex DependsModel::parent(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return QModelIndex();
    }
    DependsItem *parentItem = itemForIndex(index)->parentItem();
    // Top-level rows report an invalid parent, because the root is never exposed as an index.
    if (!parentItem || parentItem == m_rootItem) {
        return QModelIndex();
    }
    return createIndex(parentItem->row(), 0, parentItem);
}

int DependsModel::rowCount(const QModelIndex &parent) const
{
    // Only column 0 has children, and parent() accordingly returns column 0 indexes.
    if (parent.column() > 0) {
        return 0;
    }
    const DependsItem *item = parent.isValid() ? itemForIndex(parent) : m_rootItem;
    return item->childCount();
}

// Without dependencies only the first column remains, whatever sources were chosen, and headerData
// gives no titles.
int DependsModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return m_dependencies.isEmpty() ? 1 : m_headers.size();
}

QVariant DependsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole) ||
        m_dependencies.isEmpty() || m_headers.isEmpty() || section < 0 || section >= m_headers.size()) {
        return QVariant();
    }
    const QString &key = m_headers.at(section);
    if (key == EngineConstants::localSourceKey) {
        return key;
    }
    // A source without an alias, or with an empty one, is shown by its full key.
    const QString alias = m_sourceAliases.value(key);
    return alias.isEmpty() ? key : alias;
}

QVariant DependsModel::data(const QModelIndex &index, int role) const
{
    const DependsItem *item = itemForIndex(index);
    if (!item) {
        return QVariant();
    }
    if (index.column() == 0) {
        return firstColumnData(item, role);
    }
    if (index.column() >= m_headers.size()) {
        return QVariant();
    }
    const QString &key = m_headers.at(index.column());
    // The type is fixed by the item's constructor and decides which downcast is valid.
    if (item->type() == DependsItem::PackageType) {
        const Package *package = static_cast<const PackageItem *>(item)->package();
        return package ? packageCell(*package, key, role) : QVariant();
    }
    if (item->type() == DependsItem::DependType) {
        const PackageDepend *depend = static_cast<const PackageDependItem *>(item)->depend();
        if (!depend) {
            return QVariant();
        }
        // The entry's row stands for its only alternative here, so it shows that package's own
        // result instead of a summary.
        if (depend->packages.size() == 1) {
            return packageCell(depend->packages.first(), key, role);
        }
        return dependCell(*depend, key, role);
    }
    return QVariant();
}

QVariant DependsModel::firstColumnData(const DependsItem *item, int role) const
{
    if (role == Qt::DisplayRole) {
        return item->text();
    }
    if (role == Qt::DecorationRole) {
        switch (item->status()) {
        case DEPENDS_UNDEFINED:
            return stateIcon(undefinedIconName());
        case DEPENDS_SUCCESS:
            return stateIcon(successIconName());
        default:
            return stateIcon(errorIconName());
        }
    }
    return QVariant();
}

// A source with no entry and one whose status is undefined both read " - ", even if a version was
// recorded for the latter.
DependsModel::SourceResult DependsModel::sourceResult(const Package &package, const QString &key)
{
    SourceResult result{QString(), DEPENDS_UNDEFINED};
    const auto found = package.foundedVersions.constFind(key);
    if (found != package.foundedVersions.constEnd()) {
        result.text = found.value().version;
        result.status = found.value().status;
    }
    if (result.status == DEPENDS_UNDEFINED) {
        result.text = noResultText();
    }
    return result;
}

QVariant DependsModel::packageCell(const Package &package, const QString &key, int role)
{
    if (role == Qt::DisplayRole) {
        // Providers have rows of their own.
        if (!package.providers().isEmpty()) {
            return noResultText();
        }
        return sourceResult(package, key).text;
    }
    if (role == Qt::DecorationRole) {
        // An undefined overall status puts the question icon in every source column. Otherwise
        // anything but success in this source, a missing entry included, gets the error icon.
        if (package.status() == DEPENDS_UNDEFINED) {
            return stateIcon(undefinedIconName());
        }
        return stateIcon(sourceResult(package, key).status == DEPENDS_SUCCESS ? successIconName()
                                                                              : errorIconName());
    }
    return QVariant();
}

QVariant DependsModel::dependCell(const PackageDepend &depend, const QString &key, int role)
{
    if (role == Qt::DisplayRole) {
        return noResultText();
    }
    if (role == Qt::DecorationRole) {
        if (depend.dependStatus == DEPENDS_UNDEFINED) {
            return stateIcon(undefinedIconName());
        }
        // The numerically highest status among the alternatives counts, and only if it equals
        // DEPENDS_SUCCESS does the cell show success. The flag makes the first alternative's
        // status the starting value, so the initial DEPENDS_UNDEFINED never enters the comparison.
        int best = DEPENDS_UNDEFINED;
        bool any = false;
        for (const Package &alternative : depend.packages) {
            const int status = sourceResult(alternative, key).status;
            best = any ? qMax(best, status) : status;
            any = true;
        }
        return stateIcon(best == DEPENDS_SUCCESS ? successIconName() : errorIconName());
    }
    return QVariant();
}
