#pragma once

#include "engine/publishedrepo.h"

#include <QDBusPendingReply>
#include <QList>
#include <QString>

#include <functional>

class RepoShell;
struct PublicationPaths;

// The engine's publication and local-source operations: the calls of the privileged helper service, the
// repository's apt source line and the queries of the publication state. RepoShell forwards to it.
class PublicationClient
{
public:
    // Relays the helper's Error signal as the engine's criticalNimb, but only while a call of this
    // engine is pending or has just returned: the signal reaches every engine of the process, and one
    // failure must give one message.
    static void connectHelper(RepoShell &shell);

    static bool addLocalSource(RepoShell &shell, const QString &entry);
    static bool removeLocalSource(RepoShell &shell, const QString &entry);
    static bool publishRepo(RepoShell &shell, int port, int protocol);
    static bool unpublishRepo(RepoShell &shell, int port, int protocol);

    // The repository's apt source line. Empty for HTTP and FTP without a host: such a line is never
    // offered or sent.
    static QString sourcesListEntry(const RepoShell &shell, bool trusted, const QString &architectures,
                                    int port, int protocol, const QString &host);
    static bool isInLocalSources(const RepoShell &shell, const QString &line);
    static bool isPublished(const RepoShell &shell, int port, int serverType);
    static QList<PublishedRepo> publishedRepos(const RepoShell &shell);

    // New servers and sources list file on the given paths (the engine's own are on the machine's).
    static void setPaths(RepoShell &shell, const PublicationPaths &paths);

private:
    // Makes the call, waits for the reply in a local event loop that takes no user input (a polkit
    // password prompt may keep the helper for minutes; timers and repaints go on) and delivers the
    // helper's Error signal that came before it.
    static QDBusPendingReply<bool> callHelper(RepoShell &shell,
                                              const std::function<QDBusPendingReply<bool>()> &call);
    static bool changeLocalSources(RepoShell &shell, const QString &entry, bool add);
};
