/*
 * Keeps a combo box's check marks and its edit text in step, with the edit text as the lasting
 * state. Toggling an item adds or removes its text as a word, and opening the list rebuilds the
 * marks from the words. Code that sets marks itself blocks the model's signals, so only changes
 * made elsewhere reach the edit text.
 */
#include "view/checkcombobox.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <QStandardItemModel>

CheckComboBox::CheckComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(true);
    // The edit text is a list of words, not an item to add or complete.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    // The text has to be saved before the rows go in, because by the time rowsInserted reaches the
    // slot QComboBox may already have overwritten it.
    connect(model(), &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this] { m_textBeforeInsertion = lineEdit() ? lineEdit()->text() : QString(); });
    connect(model(), &QAbstractItemModel::rowsInserted, this, &CheckComboBox::slotModelRowsInserted);
    if (QStandardItemModel *items = qobject_cast<QStandardItemModel *>(model())) {
        connect(items, &QStandardItemModel::itemChanged, this, &CheckComboBox::slotModelItemChanged);
    }
}

void CheckComboBox::slotModelRowsInserted(const QModelIndex &parent, int start, int end)
{
    QStandardItemModel *items = qobject_cast<QStandardItemModel *>(model());
    if (!items) {
        return;
    }
    {
        // Unblocked, setting the check state would emit itemChanged, and slotModelItemChanged
        // would then edit the text for a new row.
        const QSignalBlocker blocker(items);
        for (int row = start; row <= end; ++row) {
            QStandardItem *item =
                parent.isValid() ? items->itemFromIndex(parent)->child(row) : items->item(row);
            if (item) {
                item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
                item->setCheckState(Qt::Unchecked);
            }
        }
    }
    // Inserting never changes the edit text. On the first insertion into an empty box QComboBox makes item 0
    // current, which writes its text into the edit line before this slot runs: the text goes back.
    if (lineEdit() && lineEdit()->text() != m_textBeforeInsertion) {
        setCurrentIndex(-1);
        lineEdit()->setText(m_textBeforeInsertion);
    }
}

void CheckComboBox::slotModelItemChanged(QStandardItem *item)
{
    QStringList words = currentText().split(QLatin1Char(' '), Qt::KeepEmptyParts);
    // Dropping the current item also clears the edit line, so the words are read before this. With
    // "a b" in the line, unchecking "a" leaves "b".
    setCurrentIndex(-1);
    if (item->data(Qt::CheckStateRole).toInt() != Qt::Unchecked) {
        words.append(item->text());
    } else {
        words.removeOne(item->text());
    }
    if (lineEdit()) {
        lineEdit()->setText(words.join(QLatin1Char(' ')));
    }
}

// Words that match no item get no mark but stay in the text, since neither step writes to the edit
// line.
void CheckComboBox::showPopup()
{
    setAllChecked(false);
    setCheckedItems(currentText().split(QLatin1Char(' '), Qt::KeepEmptyParts));
    QComboBox::showPopup();
}

void CheckComboBox::setAllChecked(bool checked)
{
    QStandardItemModel *items = qobject_cast<QStandardItemModel *>(model());
    if (!items) {
        return;
    }
    const QSignalBlocker blocker(items);
    for (int row = 0; row < items->rowCount(); ++row) {
        if (QStandardItem *item = items->item(row)) {
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        }
    }
}

void CheckComboBox::setCheckedItems(const QStringList &texts)
{
    QStandardItemModel *items = qobject_cast<QStandardItemModel *>(model());
    if (!items) {
        return;
    }
    const QSignalBlocker blocker(items);
    for (const QString &text : texts) {
        for (int row = 0; row < items->rowCount(); ++row) {
            QStandardItem *item = items->item(row);
            if (item && item->text() == text) {
                item->setCheckState(Qt::Checked);
                // Among items with equal text only the first is marked.
                break;
            }
        }
    }
}
