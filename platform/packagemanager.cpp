#include "platform/packagemanager.h"

#include "platform/processwait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <unistd.h>

namespace NimbAdmin {

namespace {

QString translate(const char *text)
{
    return QCoreApplication::translate("NimbAdmin::PackageManager", text);
}

// Runs a short query and waits for its end in a local event loop, so windows repaint meanwhile; user input
// is held back until the loop returns. False when it did not start, did not end in time, crashed or failed.
bool runQuery(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    if (!ProcessWait::run(process, program, arguments, PackageManager::QueryTimeoutMs,
                          QEventLoop::ExcludeUserInputEvents)) {
        return false;
    }
    *output = process.readAllStandardOutput();
    return process.error() == QProcess::UnknownError && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QString findSystemProgram(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    }
    return path;
}

// The selection synaptic reads at start, in the format of dpkg --get-selections: "<name><TAB>install". It
// lives in the user's runtime directory (private, emptied at logout) under a name of its own per package,
// since synaptic may read it only after the administrator has authenticated.
QString writeSelectionFile(const QString &packageName)
{
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty()) {
        directory = QDir::tempPath();
    }
    const QString path =
        directory + QStringLiteral("/nimb-admin-repo-install-") + packageName + QStringLiteral(".selections");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QString();
    }
    file.write(QString(packageName + QStringLiteral("\tinstall\n")).toUtf8());
    return file.commit() ? path : QString();
}

void showManualInstall(const QString &packageName)
{
    QMessageBox box(QMessageBox::Information, translate("Install package"),
                    translate("The package manager Synaptic is not installed. To install the package %1, "
                              "run as root:\n\napt-get install %1")
                        .arg(packageName),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

} // namespace

bool PackageManager::isPackageName(const QString &name)
{
    // \z, not $: a "$" also matches before a final line break, which would end up in synaptic's selection.
    static const QRegularExpression syntax(QStringLiteral("\\A[a-z0-9][a-z0-9+.-]+\\z"));
    return syntax.match(name).hasMatch();
}

bool PackageManager::isPackageInstalled(const QString &packageName, const QString &pattern)
{
    // The pattern names dpkg's "ii" listing; the exact name in dpkg's own record is what decides.
    Q_UNUSED(pattern)
    if (!isPackageName(packageName)) {
        return false;
    }
    const QString dpkgQuery = QStandardPaths::findExecutable(QStringLiteral("dpkg-query"));
    if (dpkgQuery.isEmpty()) {
        return false;
    }
    QByteArray output;
    // A valid name holds no glob characters, so dpkg-query matches it exactly; each architecture of a
    // multi-arch package gives a line of its own.
    if (!runQuery(dpkgQuery,
                  {QStringLiteral("--show"), QStringLiteral("--showformat=${Package}\\t${Status}\\n"),
                   QStringLiteral("--"), packageName},
                  &output)) {
        return false;
    }
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 2 && QString::fromUtf8(fields.at(0)) == packageName &&
            fields.at(1) == "install ok installed") {
            return true;
        }
    }
    return false;
}

void PackageManager::runSynapticWithPackageSelected(const QString &packageName, bool nonInteractive)
{
    if (!isPackageName(packageName)) {
        return;
    }
    const bool root = ::geteuid() == 0;
    const QString synaptic = findSystemProgram(QStringLiteral("synaptic"));
    // synaptic-pkexec comes with synaptic and asks polkit for the administrator's password.
    const QString program =
        root ? synaptic : QStandardPaths::findExecutable(QStringLiteral("synaptic-pkexec"));
    if (program.isEmpty()) {
        showManualInstall(packageName);
        return;
    }
    const QString selections = writeSelectionFile(packageName);
    if (selections.isEmpty()) {
        showManualInstall(packageName);
        return;
    }
    QStringList arguments{QStringLiteral("--set-selections-file"), selections};
    if (nonInteractive) {
        arguments << QStringLiteral("--non-interactive");
    }
    QProcess synapticProcess;
    synapticProcess.setProgram(program);
    synapticProcess.setArguments(arguments);
    synapticProcess.setStandardInputFile(QProcess::nullDevice());
    if (!synapticProcess.startDetached()) {
        showManualInstall(packageName);
    }
}

} // namespace NimbAdmin
