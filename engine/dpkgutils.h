#pragma once

#include "engine/processutils.h"

// dpkg: a package file's control data and version comparison. Made for one call.
class DpkgUtils : private ProcessUtils
{
    Q_OBJECT
public:
    explicit DpkgUtils(QObject *parent = nullptr);

    // dpkg -I <file>; sets lastError on failure.
    bool info(const QString &packageFile);
    // The control data printed by the last info().
    QString output() const { return standardOutput(); }
    QString lastError() const { return m_lastError; }

    // dpkg --compare-versions <left> <relation> <right>: true exactly when the relation holds.
    // Versions that are not Debian versions are refused (false) before dpkg sees them.
    bool compareVersions(const QString &leftVersion, const QString &relation, const QString &rightVersion);

private:
    QString m_lastError;
};
