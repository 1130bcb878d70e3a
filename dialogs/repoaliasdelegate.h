#pragma once

#include <QStyledItemDelegate>

// The editor of the alias column of ExternalReposModel: a frameless line edit that takes letters, digits,
// "_", "-" and "|". An alias that another source already has, or the name the repository itself goes by
// among the sources ("Local"), is refused with a message box and the old alias stays.
class RepoAliasDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit RepoAliasDelegate(QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

private:
    // The error box of a refused alias is open: the focus it takes from the editor commits nothing more.
    mutable bool m_refusing = false;
};
