#include "engine/signprocess.h"

#include "engine/engineconstants.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString relativeScriptPath()
{
    return EngineConstants::applicationName + QStringLiteral("/nimb-admin-repo-sign.sh");
}

} // namespace

SignProcess::SignProcess(QObject *parent)
    : ProcessUtils(parent)
{
    // The script is installed under the system-wide data directory, which is the third generic data location
    // (after the user's own and the local one): that one is looked at first, then every generic data
    // location in its order, as the desktop sets them.
    const QString relative = relativeScriptPath();
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (locations.size() >= 3) {
        const QString third = locations.at(2) + QLatin1Char('/') + relative;
        m_triedPaths.append(third);
        if (QFileInfo(third).isFile()) {
            m_scriptPath = third;
        }
    }
    for (int i = 0; i < locations.size(); ++i) {
        if (i != 2) {
            m_triedPaths.append(locations.at(i) + QLatin1Char('/') + relative);
        }
    }
    if (m_scriptPath.isEmpty()) {
        m_scriptPath = QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative);
    }
}

bool SignProcess::sign(const QString &packageFile, const QString &targetFile, const QString &keyId)
{
    m_output.clear();
    if (m_scriptPath.isEmpty()) {
        m_output = tr("The signing script %1 was not found. Looked for: %2")
                       .arg(relativeScriptPath(), m_triedPaths.join(QStringLiteral(", ")));
        return false;
    }
    const bool ok = run(m_scriptPath, {packageFile, targetFile, keyId}, QString());
    m_output = standardOutput() + standardError();
    return ok;
}
