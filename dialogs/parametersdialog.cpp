/*
 * Passes settings straight between the caller and the widgets of the generated form, which hold
 * the only copy, so the getters return whatever the widgets show at that moment.
 */
#include "dialogs/parametersdialog.h"

#include "ui_parametersdialog.h"

ParametersDialog::ParametersDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ParametersDialog>())
{
    m_ui->setupUi(this);
}

// Defaulted here, where the generated header completes the Ui type: unique_ptr cannot delete a
// type that is only declared.
ParametersDialog::~ParametersDialog() = default;

void ParametersDialog::setShowPkgVersion(bool show)
{
    m_ui->m_showPkgVersionCheckBox->setChecked(show);
}

bool ParametersDialog::showPkgVersion() const
{
    return m_ui->m_showPkgVersionCheckBox->isChecked();
}

void ParametersDialog::setSignKeyId(const QString &keyId)
{
    m_ui->m_gpgKeysWidget->setCurrentKeyId(keyId);
}

QString ParametersDialog::signKeyId() const
{
    return m_ui->m_gpgKeysWidget->currentKeyId();
}

void ParametersDialog::setGpgKeysVisible(const bool &visible)
{
    m_ui->m_gpgKeysWidget->setVisible(visible);
}
