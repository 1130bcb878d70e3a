/*
 * Shows the packages as checkable rows and keeps "Select all" in step with them. The box runs
 * selectAll(), which sets the rows; a changed row runs manageCheckBox(), which counts the checked
 * ones and sets the box. A flag silences the second while the first is setting rows. OK turns
 * checked rows into names by matching row numbers with m_packages.
 */
#include "dialogs/upgraderepodialog.h"

#include "ui_upgraderepodialog.h"

#include <QScopedValueRollback>
#include <QStandardItemModel>

UpgradeRepoDialog::UpgradeRepoDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::UpgradeRepoDialog>())
{
    m_ui->setupUi(this);
    m_model = new QStandardItemModel(m_ui->sourceView);
    connect(m_ui->selectAllCheckBox, &QCheckBox::stateChanged, this, &UpgradeRepoDialog::selectAll);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &UpgradeRepoDialog::okClicked);
    connect(m_model, &QStandardItemModel::itemChanged, this, &UpgradeRepoDialog::manageCheckBox);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QWidget::close);
}

UpgradeRepoDialog::~UpgradeRepoDialog()
{
    // Deleting the model takes it out of the view's children, so the view does not delete it a
    // second time.
    delete m_model;
}

void UpgradeRepoDialog::setPackages(const QList<PackageInfoPtr> &packages)
{
    m_packages = packages;
    m_ui->sourceView->setModel(m_model);
    for (const PackageInfoPtr &package : packages) {
        auto *item = new QStandardItem(
            QStringLiteral("%1 (%2) -> %1 (%3)").arg(package->name, package->version, package->newVersion));
        item->setEditable(false);
        item->setCheckable(true);
        item->setCheckState(Qt::Checked);
        m_model->appendRow(item);
    }
}

void UpgradeRepoDialog::selectAll(int state)
{
    // manageCheckBox() sets this state for a mixed list; passing it on would overwrite the user's
    // choices.
    if (state == Qt::PartiallyChecked) {
        return;
    }
    // Qt makes a box tristate once it is set to partially checked; without this reset, clicks
    // would go through the partial state too.
    m_ui->selectAllCheckBox->setTristate(false);
    const Qt::CheckState rowState = state == Qt::Checked ? Qt::Checked : Qt::Unchecked;
    // "Select all" is brought into line once, after the last row, not by a count of every row for each.
    bool changed = false;
    {
        const QScopedValueRollback<bool> settingRows(m_settingAllRows, true);
        for (int row = 0; row < m_model->rowCount(); ++row) {
            QStandardItem *item = m_model->item(row);
            if (item->checkState() != rowState) {
                item->setCheckState(rowState);
                changed = true;
            }
        }
    }
    if (changed) {
        manageCheckBox(nullptr);
    }
}

void UpgradeRepoDialog::manageCheckBox(QStandardItem *item)
{
    Q_UNUSED(item)
    if (m_settingAllRows) {
        return;
    }
    int checked = 0;
    const int rows = m_model->rowCount();
    for (int row = 0; row < rows; ++row) {
        if (m_model->item(row)->checkState() == Qt::Checked) {
            ++checked;
        }
    }
    QCheckBox *box = m_ui->selectAllCheckBox;
    // With 2 of 3 rows checked the box becomes partial; with no rows, 0 equals 0 and it is
    // checked. Setting it can call selectAll() again, which then finds no row to change and stops.
    if (checked == rows) {
        box->setCheckState(Qt::Checked);
    } else if (checked == 0) {
        box->setCheckState(Qt::Unchecked);
    } else {
        box->setCheckState(Qt::PartiallyChecked);
    }
}

void UpgradeRepoDialog::okClicked()
{
    m_selectedNames.clear();
    for (int row = 0; row < m_model->rowCount() && row < m_packages.size(); ++row) {
        if (m_model->item(row)->checkState() == Qt::Checked) {
            m_selectedNames.append(m_packages.at(row)->name);
        }
    }
    emit okPressed();
    hide();
}
