#pragma once

#include <QDialog>
#include <QTimer>

#include <memory>

class RepoShell;

namespace Ui {
class AddPackageDialog;
}

// "Add package from external repo": search the enabled apt sources and hand the selected packages to the
// engine's download job. It stays open for further searches; Add waits while the engine runs a job.
class AddPackageDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AddPackageDialog(RepoShell *repoShell, QWidget *parent = nullptr);
    ~AddPackageDialog() override;

private slots:
    void addPackage();

private:
    // Add is enabled exactly when the engine runs no job (and none waits); while it does, this looks again
    // shortly after each of its finished signals.
    void updateAddButton();

    RepoShell *m_repoShell;
    std::unique_ptr<Ui::AddPackageDialog> m_ui;
    QTimer m_recheck;
};
