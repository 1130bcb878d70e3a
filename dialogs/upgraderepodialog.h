#pragma once

#include "engine/packageinfo.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <memory>

class QStandardItem;
class QStandardItemModel;

namespace Ui {
class UpgradeRepoDialog;
}

// "Upgrade Repository": the packages with a newer version, each with a check box, and "Select all" above
// them. OK reports the checked names through okPressed() and hides the dialog; every close of the visible
// dialog (Cancel, Escape, the window's close button) emits rejected().
class UpgradeRepoDialog : public QDialog
{
    Q_OBJECT
public:
    explicit UpgradeRepoDialog(QWidget *parent = nullptr);
    ~UpgradeRepoDialog() override;

    // Once, on a new dialog: one checked row per package, in list order.
    void setPackages(const QList<PackageInfoPtr> &packages);
    // Valid from okPressed() on.
    const QStringList &selectedPackageNames() const { return m_selectedNames; }

signals:
    void okPressed();

private slots:
    void manageCheckBox(QStandardItem *item);

private:
    void selectAll(int state);
    void okClicked();

    QList<PackageInfoPtr> m_packages;
    QStringList m_selectedNames;
    std::unique_ptr<Ui::UpgradeRepoDialog> m_ui;
    QStandardItemModel *m_model = nullptr;
    // selectAll is setting every row: the rows' changes leave "Select all" alone until it is done.
    bool m_settingAllRows = false;
};
