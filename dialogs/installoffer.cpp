/*
 * Asks in a modal plain-text box and opens Synaptic on Yes. Nothing is returned, so a caller
 * cannot tell whether the package was installed; runKGpg and hasSigningKey both give up after the
 * offer.
 */
#include "dialogs/installoffer.h"

#include "platform/packagemanager.h"

#include <QMessageBox>
#include <QObject>
#include <QPushButton>

void offerPackageInstall(QWidget *parent, const QString &packageName)
{
    QMessageBox box(parent);
    box.setWindowTitle(QObject::tr("Error"));
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(QObject::tr("Package %1 is not installed! Do you want to install it?").arg(packageName));
    box.addButton(QMessageBox::Yes);
    box.addButton(QMessageBox::No);
    box.exec();
    if (box.clickedButton() == box.button(QMessageBox::Yes)) {
        NimbAdmin::PackageManager::runSynapticWithPackageSelected(packageName, false);
    }
}
