#pragma once

#include <QAbstractTableModel>
#include <QMap>
#include <QStringList>

// The apt sources of the machine as a flat table: a check box (enabled or not), the alias, the source key.
// Nothing is selectable; the check box column toggles whatever value it is given.
class ExternalReposModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ExternalReposModel(QObject *parent = nullptr);

    // Each setter resets the model.
    void setRepos(const QStringList &repos);
    void setEnabledRepos(const QStringList &repos);
    void setAliases(const QMap<QString, QString> &aliases);
    // What was given, with the user's changes: keys that are not rows are kept as they were.
    QStringList enabledRepos() const { return m_enabledRepos; }
    QMap<QString, QString> aliases() const { return m_aliases; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QStringList m_headers;
    QMap<QString, QString> m_aliases;
    QStringList m_enabledRepos;
    QStringList m_repos;
};
