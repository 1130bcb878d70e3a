#include "engine/signprocess.h"

#include "engine/engineconstants.h"

#include <QStandardPaths>

SignProcess::SignProcess(QObject *parent)
    : ProcessUtils(parent)
{
    // The script lies in the application's directory under the system-wide data directory, which is the
    // third generic data location (after the user's own and the local one). A shorter list means a system
    // without /usr/local/share; its last entry is then the system-wide one.
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    QString base;
    if (locations.size() >= 3) {
        base = locations.at(2);
    } else if (!locations.isEmpty()) {
        base = locations.last();
    } else {
        base = QStringLiteral("/usr/share");
    }
    m_scriptDir = base + QLatin1Char('/') + EngineConstants::applicationName;
}

QString SignProcess::scriptPath() const
{
    return m_scriptDir + QStringLiteral("/nimb-admin-repo-sign.sh");
}

bool SignProcess::sign(const QString &packageFile, const QString &targetFile, const QString &keyId)
{
    m_output.clear();
    const bool ok = run(scriptPath(), {packageFile, targetFile, keyId}, QString());
    m_output = standardOutput() + standardError();
    return ok;
}
