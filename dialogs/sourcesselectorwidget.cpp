/*
 * Fills a table with one check box and one name per source, then reads the boxes back by row.
 * m_sources and the table share one index, so the answers hold only while the rows keep the order
 * setSources() gave them. An empty choice turns OK into a rejection.
 */
#include "dialogs/sourcesselectorwidget.h"

#include "ui_sourcesselectorwidget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMessageBox>

SourcesSelectorWidget::SourcesSelectorWidget(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::SourcesSelectorWidget>())
{
    m_ui->setupUi(this);
    m_ui->m_tableWidget->resizeColumnsToContents();
}

SourcesSelectorWidget::~SourcesSelectorWidget() = default;

void SourcesSelectorWidget::setSources(const QStringList &sources)
{
    m_sources = sources;
    QTableWidget *table = m_ui->m_tableWidget;
    table->clearContents();
    table->setRowCount(sources.size());
    for (int row = 0; row < sources.size(); ++row) {
        // The box sits in a wrapper widget so that a layout can centre it in the cell;
        // rowCheckBox() therefore has to search the wrapper for it.
        auto *cell = new QWidget(table);
        auto *layout = new QHBoxLayout(cell);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setAlignment(Qt::AlignCenter);
        auto *box = new QCheckBox(cell);
        box->setChecked(true);
        layout->addWidget(box);
        table->setCellWidget(row, 0, cell);
        table->setItem(row, 1, new QTableWidgetItem(sources.at(row)));
    }
}

QCheckBox *SourcesSelectorWidget::rowCheckBox(int row) const
{
    QWidget *cell = m_ui->m_tableWidget->cellWidget(row, 0);
    return cell ? cell->findChild<QCheckBox *>() : nullptr;
}

QStringList SourcesSelectorWidget::selectedSources() const
{
    QStringList selected;
    for (int row = 0; row < m_sources.size(); ++row) {
        QCheckBox *box = rowCheckBox(row);
        if (box && box->isChecked()) {
            selected.append(m_sources.at(row));
        }
    }
    return selected;
}

bool SourcesSelectorWidget::hasUncheckedSources() const
{
    for (int row = 0; row < m_sources.size(); ++row) {
        QCheckBox *box = rowCheckBox(row);
        // A row without a box counts as unchecked, in line with selectedSources(), which leaves it
        // out.
        if (!box || !box->isChecked()) {
            return true;
        }
    }
    return false;
}

void SourcesSelectorWidget::accept()
{
    if (!selectedSources().isEmpty()) {
        QDialog::accept();
        return;
    }
    QMessageBox::information(this, tr("No source selected"),
                             tr("Since you have not selected any source, the update will be canceled"),
                             QMessageBox::Ok);
    // Rejecting here lets a caller treat an empty choice just like Cancel.
    reject();
}
