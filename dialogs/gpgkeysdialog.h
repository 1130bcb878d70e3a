#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class GpgKeysDialog;
}

// "Select the key for signing": the key choice of GpgKeysWidget with OK and Cancel.
class GpgKeysDialog : public QDialog
{
    Q_OBJECT
public:
    explicit GpgKeysDialog(QWidget *parent = nullptr);
    ~GpgKeysDialog() override;

    // The id of the chosen key; empty when none was chosen.
    QString selectedKeyId() const;

private:
    std::unique_ptr<Ui::GpgKeysDialog> m_ui;
};
