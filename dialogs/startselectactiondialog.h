#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class StartSelectActionDialog;
}

// "Select action": what to do with package files that arrived while no repository is open. It reports the
// choice through its signals; dropPackages() always comes last, whichever way the dialog closes.
class StartSelectActionDialog : public QDialog
{
    Q_OBJECT
public:
    explicit StartSelectActionDialog(QWidget *parent = nullptr);
    ~StartSelectActionDialog() override;

signals:
    void createRepo();
    void openRepo();
    void dropPackages();

private:
    std::unique_ptr<Ui::StartSelectActionDialog> m_ui;
};
