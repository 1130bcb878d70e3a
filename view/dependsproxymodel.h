#pragma once

#include <QMap>
#include <QSortFilterProxyModel>

// Hides dependency rows by state: a row is shown only while its state was chosen as shown. A row's
// children go with it.
class DependsProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit DependsProxyModel(QObject *parent = nullptr);

    // Records the choice for one state; callers call invalidate() afterwards.
    void setStatusVisible(int status, bool visible);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QMap<int, bool> m_statusVisible;
};
