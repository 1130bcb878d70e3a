/*
 * Gathers a component choice and three switches in a form, and hands them back through getters
 * that read the widgets directly. setComponents has to fill the list before setComponent can find
 * an entry in it. The translated default text is fixed at construction, so the item added and the
 * text compared in component() agree.
 */
#include "dialogs/addpkgsettingsdialog.h"

#include "ui_addpkgsettingsdialog.h"

AddPkgSettingsDialog::AddPkgSettingsDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::AddPkgSettingsDialog>())
    , m_defaultText(tr("default"))
{
    m_ui->setupUi(this);
}

AddPkgSettingsDialog::~AddPkgSettingsDialog() = default;

void AddPkgSettingsDialog::setComponents(const QString &components)
{
    // Goes in ahead of the components because setComponent falls back to index 0.
    m_ui->m_componentComboBox->addItem(m_defaultText);
    m_ui->m_componentComboBox->addItems(components.split(QLatin1Char(' ')));
}

void AddPkgSettingsDialog::setComponent(const QString &component)
{
    int index = 0;
    if (!component.isEmpty()) {
        // findText gives -1 for an unknown component, which qMax turns into 0; with default, main
        // and contrib in the list, "contrib" gives 2.
        index = qMax(
            0, m_ui->m_componentComboBox->findText(component, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    m_ui->m_componentComboBox->setCurrentIndex(index);
}

QString AddPkgSettingsDialog::component() const
{
    const QString text = m_ui->m_componentComboBox->currentText();
    return text == m_defaultText ? QString() : text;
}

void AddPkgSettingsDialog::setSignPackage(bool sign)
{
    m_ui->m_signPackageCheckBox->setChecked(sign);
}

bool AddPkgSettingsDialog::signPackage() const
{
    return m_ui->m_signPackageCheckBox->isChecked();
}

void AddPkgSettingsDialog::setCheckDepends(bool check)
{
    m_ui->m_checkDependsCheckBox->setChecked(check);
}

bool AddPkgSettingsDialog::checkDepends() const
{
    return m_ui->m_checkDependsCheckBox->isChecked();
}

void AddPkgSettingsDialog::setShowDialog(bool show)
{
    m_ui->m_showCheckBox->setChecked(show);
}

bool AddPkgSettingsDialog::showDialog() const
{
    return m_ui->m_showCheckBox->isChecked();
}

void AddPkgSettingsDialog::setSignVisible(const bool &visible)
{
    m_ui->m_signPackageCheckBox->setVisible(visible);
}
