#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The machine's apt sources as apt-cache policy lists them, kept once per process. apt-cache runs again only
// when the sources or the package lists have changed since (the modification times of the sources list,
// sources.list.d and its files, and the lists directory, where apt-config says they are, and of apt's own
// configuration), or when a caller asks for a refresh. Safe from any thread; callers that meet a running
// apt-cache wait for its answer instead of starting another.
class AptSourcesCache
{
public:
    struct Source
    {
        // "URI suite"
        QString key;
        // The one seen last first.
        QStringList architectures;
        // In the order first seen.
        QStringList components;
    };

    // False when apt-cache failed: *error holds its standard error, and the next call asks again.
    static bool sources(bool refresh, const QString &workingDirectory, QList<Source> *sources,
                        QString *error);
    // How often apt-cache policy has run for the cache in this process.
    static int policyRuns();
    // apt-cache policy output to its sources, in the order first seen.
    static QList<Source> parse(const QString &output);
};
