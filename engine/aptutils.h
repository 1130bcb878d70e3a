#pragma once

#include "engine/processutils.h"

// Runs apt and apt-cache for the engine: the machine's apt sources, candidate versions, reverse provides,
// the package-name search and package downloads.
class AptUtils : public ProcessUtils
{
    Q_OBJECT
public:
    explicit AptUtils(QObject *parent = nullptr);

    // Where downloads land (the engine's private directory).
    void setWorkingDirectory(const QString &directory) { m_workingDirectory = directory; }
    QString workingDirectory() const { return m_workingDirectory; }
    // Drops the temporary sources list that restricts apt to chosen sources.
    void removeCustomSourcesList();

private:
    QString m_workingDirectory;
};
