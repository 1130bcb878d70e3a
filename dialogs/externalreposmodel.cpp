/*
 * Joins three separately set containers into one table: the source list gives the rows, while the
 * enabled list and the alias map are looked up by source key. Edits go into the enabled list or
 * the alias map and leave the rows alone, so a row number stays valid until the next reset.
 */
#include "dialogs/externalreposmodel.h"

// The number of headers is also the column count; the first one is empty because it stands over
// the check boxes.
ExternalReposModel::ExternalReposModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_headers{QString(), tr("Alias"), tr("Repository URL")}
{
}

void ExternalReposModel::setRepos(const QStringList &repos)
{
    beginResetModel();
    m_repos = repos;
    endResetModel();
}

void ExternalReposModel::setEnabledRepos(const QStringList &repos)
{
    beginResetModel();
    m_enabledRepos = repos;
    endResetModel();
}

void ExternalReposModel::setAliases(const QMap<QString, QString> &aliases)
{
    beginResetModel();
    m_aliases = aliases;
    endResetModel();
}

int ExternalReposModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : m_repos.size();
}

int ExternalReposModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_headers.size();
}

QVariant ExternalReposModel::data(const QModelIndex &index, int role) const
{
    // Also turns away indexes of another model and rows beyond the list, which at() below must not
    // get.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return QVariant();
    }
    const QString &key = m_repos.at(index.row());
    if (role == Qt::DisplayRole) {
        if (index.column() == 1) {
            return m_aliases.value(key);
        }
        if (index.column() == 2) {
            return key;
        }
    } else if (role == Qt::CheckStateRole && index.column() == 0) {
        return static_cast<int>(m_enabledRepos.contains(key) ? Qt::Checked : Qt::Unchecked);
    }
    return QVariant();
}

bool ExternalReposModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return false;
    }
    const QString key = m_repos.at(index.row());
    if (role == Qt::EditRole && index.column() == 1) {
        // An emptied alias stays in the map as an empty string.
        m_aliases.insert(key, value.toString());
    } else if (role == Qt::CheckStateRole && index.column() == 0) {
        // A toggle, whatever state the view asks for.
        if (!m_enabledRepos.removeOne(key)) {
            // A key enabled again goes to the end: from "a b", toggling "a" twice gives "b a".
            m_enabledRepos.append(key);
        }
    } else {
        return false;
    }
    // The empty role list tells views that any role may have changed, so text and check state are
    // both read again.
    emit dataChanged(index, index, {});
    return true;
}

QVariant ExternalReposModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_headers.size()) {
        return m_headers.at(section);
    }
    return QVariant();
}

Qt::ItemFlags ExternalReposModel::flags(const QModelIndex &index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return Qt::NoItemFlags;
    }
    // Leaving out ItemIsSelectable in each case is what keeps the rows from being selected.
    switch (index.column()) {
    case 0:
        return Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    case 1:
        return Qt::ItemIsEditable | Qt::ItemIsEnabled;
    default:
        return Qt::ItemIsEnabled;
    }
}
