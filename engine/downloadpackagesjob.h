#pragma once

#include "engine/packageinfo.h"

#include <QList>

class RepoShell;

// Downloads packages found in the apt sources into the engine's private directory and adds them to the
// open repository through the add job.
class DownloadPackagesJob
{
public:
    explicit DownloadPackagesJob(RepoShell &shell);

    // SUCCESS when every downloaded file was added (or left out by the user's choice), CANCEL after a stop,
    // ERROR when a download failed or a file could not be added.
    int run(const QList<PackageInfo> &packages);

private:
    RepoShell &m_shell;
};
