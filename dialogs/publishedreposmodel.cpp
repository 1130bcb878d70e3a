/*
 * Serves a flat, checkable table from two lists: the rows as given, and the records that are
 * currently unchecked. A check state is not stored per row but derived by looking the record up in
 * the second list, so a toggle edits only that list and then tells the views which cells to
 * redraw. Replacing the rows leaves the second list alone, and it is filtered against the current
 * rows when the caller asks for the result.
 */
#include "dialogs/publishedreposmodel.h"

PublishedReposModel::PublishedReposModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_headers({tr(""), tr("Server type"), tr("Port"), tr("Repo path")})
{
}

int PublishedReposModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children; without the 0 a tree view would offer
    // the same rows again beneath each row.
    return parent.isValid() ? 0 : m_publishedRepos.size();
}

int PublishedReposModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_headers.size();
}

bool PublishedReposModel::isUnchecked(const PublishedRepo &repo) const
{
    return m_uncheckedRepos.contains(repo);
}

QVariant PublishedReposModel::data(const QModelIndex &index, int role) const
{
    // Turns away indexes that are out of range or belong to another model, so at() below always
    // gets an existing row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return QVariant();
    }
    const PublishedRepo &repo = m_publishedRepos.at(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 1:
            return repo.serverType;
        case 2:
            return repo.port;
        case 3:
            return repo.repoPath;
        default:
            return QVariant();
        }
    }
    if (role == Qt::CheckStateRole && index.column() == 0) {
        return isUnchecked(repo) ? Qt::Unchecked : Qt::Checked;
    }
    return QVariant();
}

bool PublishedReposModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Q_UNUSED(value)
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        role != Qt::CheckStateRole || index.column() != 0) {
        return false;
    }
    const PublishedRepo repo = m_publishedRepos.at(index.row());
    // removeOne() returns false when the record was not unchecked, and only then is it appended.
    // The list therefore holds a record at most once, and a second toggle checks it again.
    if (!m_uncheckedRepos.removeOne(repo)) {
        m_uncheckedRepos.append(repo);
    }
    // Equal rows share the state: all of them change.
    for (int row = 0; row < m_publishedRepos.size(); ++row) {
        if (m_publishedRepos.at(row) == repo) {
            const QModelIndex changed = this->index(row, 0);
            emit dataChanged(changed, changed, {Qt::CheckStateRole});
        }
    }
    return true;
}

QVariant PublishedReposModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= m_headers.size()) {
        return QVariant();
    }
    return m_headers.at(section);
}

Qt::ItemFlags PublishedReposModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return QAbstractTableModel::flags(index);
    }
    if (index.column() == 0) {
        return Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    }
    return Qt::ItemIsEnabled;
}

void PublishedReposModel::setPublishedRepos(const QList<PublishedRepo> &repos)
{
    beginResetModel();
    m_publishedRepos = repos;
    endResetModel();
}

QList<PublishedRepo> PublishedReposModel::uncheckedRepos() const
{
    QList<PublishedRepo> repos;
    for (const PublishedRepo &repo : m_uncheckedRepos) {
        // The list may still hold records from rows that a later setPublishedRepos() replaced.
        if (m_publishedRepos.contains(repo)) {
            repos.append(repo);
        }
    }
    return repos;
}
