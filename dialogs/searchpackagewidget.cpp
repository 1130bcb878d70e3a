/*
 * Connects a search line, a background PackageSearcher and a result table. An edit stops the
 * running search at once, and the line's textEditingStoped signal queues the next one. The
 * searcher's signals come back queued to the GUI thread, where the table is emptied at the start
 * of a search and then filled batch by batch. The table is also the only store of the results:
 * selectedPackages() rebuilds the records from its cell texts.
 */
#include "dialogs/searchpackagewidget.h"

#include "ui_searchpackagewidget.h"

#include <QSet>
#include <algorithm>

SearchPackageWidget::SearchPackageWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SearchPackageWidget>())
{
    m_ui->setupUi(this);
    QTableWidget *table = m_ui->m_tableWidget;
    table->setColumnWidth(0, 150);
    table->setColumnWidth(1, 100);
    table->setColumnWidth(2, 250);
    table->setColumnWidth(3, 300);

    // Clearing and filling are both queued from the searcher's thread to the GUI thread, so they
    // run in the order they were emitted: the old rows are gone before the first new one arrives.
    connect(
        &m_searcher, &PackageSearcher::searchStarted, table,
        [table] {
            table->clearContents();
            table->setRowCount(0);
        },
        Qt::QueuedConnection);
    // Runs inside the edit itself. A call queued to the searcher would wait behind the very search
    // it is meant to stop.
    connect(
        m_ui->m_searchLine, &QLineEdit::textEdited, this, [this] { m_searcher.requestStop(); },
        Qt::DirectConnection);
    // The searcher lives in its own thread, so the queued call runs the search there and the GUI
    // stays responsive.
    connect(m_ui->m_searchLine, &DelayedLineEdit::textEditingStoped, &m_searcher,
            &PackageSearcher::startSearch, Qt::QueuedConnection);
    connect(&m_searcher, &PackageSearcher::newPackageFound, this, &SearchPackageWidget::updateTableWidget,
            Qt::QueuedConnection);
}

SearchPackageWidget::~SearchPackageWidget()
{
    // The running search ends at once (its apt is killed) and no waiting one starts; the searcher's own
    // destructor then ends its thread.
    m_searcher.close();
}

void SearchPackageWidget::setSearchFilters(const QSet<QString> &architectures, const QSet<QString> &sources,
                                           const QMap<QString, QString> &aliases)
{
    m_searcher.setSearchFilters(architectures, sources, aliases);
}

void SearchPackageWidget::updateTableWidget(QList<PackageInfo> packages)
{
    QTableWidget *table = m_ui->m_tableWidget;
    for (const PackageInfo &package : qAsConst(packages)) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(package.name));
        table->setItem(row, 1, new QTableWidgetItem(package.architecture));
        table->setItem(row, 2, new QTableWidgetItem(package.version));
        table->setItem(row, 3, new QTableWidgetItem(package.source));
    }
}

QList<PackageInfo> SearchPackageWidget::selectedPackages() const
{
    const QTableWidget *table = m_ui->m_tableWidget;
    QSet<int> rowSet;
    // There is one index per selected cell, so a fully selected row appears four times. The set
    // reduces rows 5, 5, 5, 5, 2, 2, 2, 2 to two entries, and sorting then gives 2, 5, the order
    // on screen.
    const QModelIndexList selected = table->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : selected) {
        rowSet.insert(index.row());
    }
    QList<int> rows(rowSet.cbegin(), rowSet.cend());
    std::sort(rows.begin(), rows.end());
    auto text = [table](int row, int column) {
        const QTableWidgetItem *item = table->item(row, column);
        return item ? item->text() : QString();
    };
    QList<PackageInfo> packages;
    for (const int row : qAsConst(rows)) {
        PackageInfo info;
        info.name = text(row, 0);
        info.architecture = text(row, 1);
        info.version = text(row, 2);
        // This is the text shown, so it is the alias where the source has one, not the source key.
        info.source = text(row, 3);
        packages.append(info);
    }
    return packages;
}
