#pragma once

#include <QComboBox>

class QStandardItem;

// An editable combo box whose items are check boxes. The edit text is the value: the checked items' texts
// separated by single blanks. The check marks are rebuilt from the edit text whenever the list opens.
class CheckComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit CheckComboBox(QWidget *parent = nullptr);

    void showPopup() override;

private slots:
    void slotModelRowsInserted(const QModelIndex &parent, int start, int end);
    void slotModelItemChanged(QStandardItem *item);

private:
    void setAllChecked(bool checked);
    void setCheckedItems(const QStringList &texts);

    QString m_textBeforeInsertion;
};
