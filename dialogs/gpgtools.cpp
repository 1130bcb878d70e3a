/*
 * Runs the two GnuPG programs for the dialogs, each only after its package was found installed;
 * otherwise the install offer is made and the call ends. The signing check reads gpg's
 * machine-readable listing line by line and stops at the first key that qualifies.
 */
#include "dialogs/gpgtools.h"

#include "dialogs/installoffer.h"
#include "dialogs/toolwait.h"
#include "platform/packagemanager.h"

#include <QMessageBox>
#include <QObject>

namespace {

const int GpgTimeoutMs = 30000;

// The "ii" is dpkg's mark for an installed package; %1 is handed over unfilled.
QString installedPattern()
{
    return QStringLiteral("ii\\s%1");
}

// One "sec" record of gpg's colon listing (fields: 1 type, 2 validity, 12 key capabilities).
bool canSign(const QString &line)
{
    const QStringList fields = line.split(QLatin1Char(':'));
    // The size test must come first, since field 12 is read below; "ssb" subkey records drop out
    // here.
    if (fields.size() < 12 || fields.at(0) != QLatin1String("sec")) {
        return false;
    }
    const QString validity = fields.at(1);
    // A record "sec:u:" with "scESC" in field 12 passes, the same one with "e" (expired) or "r"
    // (revoked) does not.
    if (validity == QLatin1String("e") || validity == QLatin1String("r")) {
        return false;
    }
    // Upper-case letters are the capabilities of the whole key, its subkeys included.
    return fields.at(11).contains(QLatin1Char('S'));
}

} // namespace

void runKGpg(QWidget *parent)
{
    const QString package = QStringLiteral("kgpg");
    if (!NimbAdmin::PackageManager::isPackageInstalled(package, installedPattern())) {
        offerPackageInstall(parent, package);
        return;
    }
    ToolWait::run(QStringLiteral("kgpg"), QStringList());
}

bool hasSigningKey(QWidget *parent)
{
    const QString package = QStringLiteral("gpg");
    if (!NimbAdmin::PackageManager::isPackageInstalled(package, installedPattern())) {
        offerPackageInstall(parent, package);
        return false;
    }
    const ToolWait::Result result = ToolWait::run(
        QStringLiteral("gpg"),
        {QStringLiteral("--batch"), QStringLiteral("--with-colons"), QStringLiteral("--list-secret-keys")},
        GpgTimeoutMs);
    if (!result.started) {
        return false;
    }
    // The exit code counts only when gpg ended by itself; after a timeout the output so far is
    // still examined.
    if (result.finished && (result.crashed || result.exitCode != 0)) {
        QMessageBox box(QMessageBox::Critical, QObject::tr("Error"),
                        QObject::tr("Key verification error:\n%1").arg(QString::fromUtf8(result.errorOutput)),
                        QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return false;
    }
    QStringList lines = QString::fromUtf8(result.output).split(QLatin1Char('\n'));
    // gpg stopped at the time limit may have left its last record half written.
    if (!result.finished) {
        // split gives at least one element, so there is one to remove; after a complete last line
        // it is just the empty rest.
        lines.removeLast();
    }
    for (const QString &line : lines) {
        if (canSign(line)) {
            return true;
        }
    }
    return false;
}
