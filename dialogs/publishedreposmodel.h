#pragma once

#include "engine/publishedrepo.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

// The repositories published on this machine, one row each: a check box, the server type, the port and
// the directory. Every row starts checked; the rows the user unchecks are the ones to unpublish. Records
// are found by equality, so two equal rows share one check state.
class PublishedReposModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit PublishedReposModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The check state of column 0 toggles on every call, whatever the value.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Replaces the rows; what was unchecked stays unchecked where the record is still a row.
    void setPublishedRepos(const QList<PublishedRepo> &repos);
    // The unchecked records that are rows, in the order they were unchecked, each once. A record that is
    // no longer a row is never in it: the caller unpublishes only what the user saw.
    QList<PublishedRepo> uncheckedRepos() const;

private:
    bool isUnchecked(const PublishedRepo &repo) const;

    QStringList m_headers;
    QList<PublishedRepo> m_uncheckedRepos;
    QList<PublishedRepo> m_publishedRepos;
};
