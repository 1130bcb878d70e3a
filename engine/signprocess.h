#pragma once

#include "engine/processutils.h"

// Runs the package-signing script "nimb-admin-repo-sign.sh <file> <target> <keyid>".
class SignProcess : public ProcessUtils
{
    Q_OBJECT
public:
    explicit SignProcess(QObject *parent = nullptr);

    // Writes a copy of the package signed with the key to target; true when the script succeeded.
    bool sign(const QString &packageFile, const QString &targetFile, const QString &keyId);
    // Standard output followed by standard error of the last signing run.
    QString output() const { return m_output; }
    // The script found at construction; empty when none was.
    QString scriptPath() const { return m_scriptPath; }
    // Where it was looked for, in that order.
    QStringList triedPaths() const { return m_triedPaths; }

private:
    QString m_scriptPath;
    QStringList m_triedPaths;
    QString m_output;
};
