#pragma once

#include <QString>

class QWidget;

// The offer to install a missing tool, the same everywhere: a warning box "Error" with "Package %1 is not
// installed! Do you want to install it?" and Yes and No. Yes opens the package manager with that package;
// any other answer does nothing more. Texts in the context "QObject".
void offerPackageInstall(QWidget *parent, const QString &packageName);
