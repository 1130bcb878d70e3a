/*
 * Wraps the form's key widget in a dialog; selectedKeyId passes on that widget's current key id.
 */
#include "dialogs/gpgkeysdialog.h"

#include "ui_gpgkeysdialog.h"

GpgKeysDialog::GpgKeysDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::GpgKeysDialog>())
{
    m_ui->setupUi(this);
}

GpgKeysDialog::~GpgKeysDialog() = default;

QString GpgKeysDialog::selectedKeyId() const
{
    return m_ui->m_gpgKeysWidget->currentKeyId();
}
