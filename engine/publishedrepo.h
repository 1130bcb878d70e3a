#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One repository published on this machine.
struct PublishedRepo
{
    // The port the server listens on.
    int port = 0;
    // "HTTP" or "FTP".
    QString serverType;
    // The directory the server publishes.
    QString repoPath;

    bool operator==(const PublishedRepo &other) const
    {
        return port == other.port && repoPath == other.repoPath && serverType == other.serverType;
    }
    bool operator!=(const PublishedRepo &other) const { return !(*this == other); }
};
Q_DECLARE_METATYPE(PublishedRepo)
