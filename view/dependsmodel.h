#pragma once

#include "engine/packagedepend.h"

#include <QAbstractItemModel>
#include <QMap>
#include <QStringList>

class DependsItem;
class Package;

// The dependency tree of the shown package: one row per Depends entry, below it its alternatives (when it
// has several) and their providers, and one column per place the dependency check looked in ("Local" and
// each enabled apt source that serves the package's architecture). It shows its own copy of the package's
// dependMap and follows nothing afterwards.
class DependsModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit DependsModel(QObject *parent = nullptr);
    ~DependsModel() override;

    void setSourceKey(const QString &sourceKey) { m_sourceKey = sourceKey; }
    QString sourceKey() const { return m_sourceKey; }
    void setSourceAliases(const QMap<QString, QString> &aliases) { m_sourceAliases = aliases; }
    void setSources(const QStringList &sources) { m_sources = sources; }
    // Rebuilds the column keys from the scope flags (1 the repository itself, 2 the apt sources).
    void setDependsRepoType(int dependsRepoType);
    int dependsRepoType() const { return m_dependsRepoType; }
    // Replaces the tree inside one model reset.
    void setDependencies(const QMap<QString, PackageDepend> &dependencies);
    QStringList headers() const { return m_headers; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The item behind an index (null for an invalid one).
    static DependsItem *itemForIndex(const QModelIndex &index);

private:
    struct SourceResult
    {
        QString text;
        int status;
    };
    void resetColumns();
    QVariant firstColumnData(const DependsItem *item, int role) const;
    static SourceResult sourceResult(const Package &package, const QString &key);
    static QVariant packageCell(const Package &package, const QString &key, int role);
    static QVariant dependCell(const PackageDepend &depend, const QString &key, int role);

    DependsItem *m_rootItem;
    QMap<QString, PackageDepend> m_dependencies;
    int m_dependsRepoType = 0;
    QMap<QString, QString> m_sourceAliases;
    QStringList m_sources;
    QStringList m_headers;
    QString m_sourceKey;
};
