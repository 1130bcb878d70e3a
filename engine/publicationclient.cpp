/*
 * Carries out the engine's publishing work: it asks the D-Bus helper to change the local sources
 * list and to publish or unpublish the repository, builds the source line for apt, and answers
 * what is published. The functions keep their state in the RepoShell they are given. Calls to the
 * helper go through callHelper, which raises m_helperCallPending for the time of the call; the
 * handler installed by connectHelper passes on an Error signal just while that flag is up. The
 * queries use the server and sources list objects that setPaths creates.
 */
#include "engine/publicationclient.h"

#include "engine/enginetypes.h"
#include "engine/ftpserver.h"
#include "engine/httpserver.h"
#include "engine/nimbadminrepointerface.h"
#include "engine/publicationpaths.h"
#include "engine/reposhell.h"
#include "engine/sourceslistfile.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QMap>
#include <QThread>

namespace {
// Looks the text up in the "RepoShell" context; a text that has no translation there comes back
// unchanged.
QString trShell(const char *text)
{
    return QCoreApplication::translate("RepoShell", text);
}
} // namespace

void PublicationClient::connectHelper(RepoShell &shell)
{
    RepoShell *engine = &shell;
    // The engine is the connection's context object, so the connection ends with it and the
    // captured pointer is not used afterwards.
    QObject::connect(shell.m_interface.get(), &NimbAdminRepoInterface::Error, engine,
                     [engine](const QString &error, const QString &message) {
                         if (engine->m_helperCallPending) {
                             emit engine->criticalNimb(error, message);
                         }
                     });
}

// Starts the call, waits for its reply and hands it back finished; whether it is an error is for
// the caller to test.
QDBusPendingReply<bool> PublicationClient::callHelper(RepoShell &shell,
                                                      const std::function<QDBusPendingReply<bool>()> &call)
{
    NimbAdminRepoInterface *helper = shell.m_interface.get();
    // The event loop below can run code that starts another helper call. Restoring the old value,
    // instead of writing false, keeps the flag up for the outer call when the inner one ends.
    const bool outerCallPending = shell.m_helperCallPending;
    shell.m_helperCallPending = true;
    QDBusPendingReply<bool> reply = call();
    // A call that has already finished, for instance because it failed at once, needs no loop.
    if (!reply.isFinished()) {
        // The helper may wait for polkit's password dialog: the thread goes on serving its timers,
        // repaints and bus messages meanwhile, but takes no user input, so the caller still sees one
        // synchronous call.
        QEventLoop loop;
        QDBusPendingCallWatcher watcher(reply);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        // The reply may have come in since the first test. The connection to quit is made before
        // the loop starts, so the end of the call is not missed.
        if (!watcher.isFinished()) {
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
    }
    // The helper sends Error before its reply, so the signal's delivery is queued by now: deliver it
    // while the call still counts as this engine's. The other engines see it after the flag is down.
    if (QThread::currentThread() == helper->thread()) {
        // Qt allows this only in the thread the receiver lives in, hence the test above. Limiting
        // it to MetaCall delivers queued signals and leaves the helper's other events for the
        // normal loop.
        QCoreApplication::sendPostedEvents(helper, QEvent::MetaCall);
    }
    shell.m_helperCallPending = outerCallPending;
    return reply;
}

bool PublicationClient::changeLocalSources(RepoShell &shell, const QString &entry, bool add)
{
    const QString text = add ? trShell("Failed to add repository to local sources list!")
                             : trShell("Failed to remove repository from local sources list!");
    // Checked before the helper is called, so an invalid line is reported without a request to it.
    if (!SourcesListFile::isValidEntry(entry)) {
        emit shell.critical(text, trShell("The source line is not valid."), RepoShell::CRITICAL);
        return false;
    }
    NimbAdminRepoInterface *helper = shell.m_interface.get();
    const QDBusPendingReply<bool> reply = callHelper(
        shell, [&]() { return add ? helper->AddLocalSource(entry) : helper->RemoveLocalSource(entry); });
    // Stays empty when the helper answered false: there is no bus error to describe then.
    const QString detail =
        reply.isError() ? NimbAdminRepoInterface::errorMessage(reply.error().type()) : QString();
    if (!reply.isError() && reply.value()) {
        return true;
    }
    emit shell.critical(text, detail, RepoShell::CRITICAL);
    return false;
}

bool PublicationClient::addLocalSource(RepoShell &shell, const QString &entry)
{
    return changeLocalSources(shell, entry, true);
}

bool PublicationClient::removeLocalSource(RepoShell &shell, const QString &entry)
{
    return changeLocalSources(shell, entry, false);
}

bool PublicationClient::publishRepo(RepoShell &shell, int port, int protocol)
{
    NimbAdminRepoInterface *helper = shell.m_interface.get();
    const QString path = shell.m_repoPath;
    // Just a failed bus call is reported here; when the helper itself answers false, that value is
    // returned without a message from this function.
    const QDBusPendingReply<bool> reply =
        callHelper(shell, [&]() { return helper->PublishRepo(path, port, protocol); });
    if (reply.isError()) {
        emit shell.critical(trShell("The repository is not published!"),
                            NimbAdminRepoInterface::errorMessage(reply.error().type()), RepoShell::CRITICAL);
        return false;
    }
    return reply.value();
}

bool PublicationClient::unpublishRepo(RepoShell &shell, int port, int protocol)
{
    NimbAdminRepoInterface *helper = shell.m_interface.get();
    // Port and protocol are enough to name the publication; the repository path is not sent.
    const QDBusPendingReply<bool> reply =
        callHelper(shell, [&]() { return helper->UnpublishRepo(port, protocol); });
    if (reply.isError()) {
        emit shell.critical(trShell("The repository is not unpublished!"),
                            NimbAdminRepoInterface::errorMessage(reply.error().type()), RepoShell::CRITICAL);
        return false;
    }
    return reply.value();
}

// Builds the line without asking the helper. An empty result means that a network protocol was
// asked for without a host.
QString PublicationClient::sourcesListEntry(const RepoShell &shell, bool trusted,
                                            const QString &architectures, int port, int protocol,
                                            const QString &host)
{
    // The map sorts by key, so the same options always give the same text: trusted with "amd64
    // i386" becomes "[arch=amd64,i386 trusted=yes] ".
    QMap<QString, QString> options;
    if (trusted) {
        options.insert(QStringLiteral("trusted"), QStringLiteral("yes"));
    }
    // Empty parts are skipped, so doubled spaces add no empty name and an empty list leaves the
    // arch option out.
    const QStringList archList = architectures.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!archList.isEmpty()) {
        options.insert(QStringLiteral("arch"), archList.join(QLatin1Char(',')));
    }
    QString optionText;
    if (!options.isEmpty()) {
        for (auto it = options.constBegin(); it != options.constEnd(); ++it) {
            optionText += QStringLiteral("%1=%2 ").arg(it.key(), it.value());
        }
        // The space after the bracket belongs to the option text; without options the line then
        // has no doubled space.
        optionText = QStringLiteral("[") + optionText.trimmed() + QStringLiteral("] ");
    }
    // The accessors: the GUI thread may ask while a job changes the repository.
    const RepoInfo info = shell.repoInfo();
    // Every placeholder is filled in one pass, so a "%" in the codename or the components stays as it is.
    if (protocol == LOCAL) {
        return QStringLiteral("deb %1file://%2/ %3 %4")
            .arg(optionText, shell.repoPath(), info.codename, info.components);
    }
    if (host.isEmpty()) {
        return QString();
    }
    // Every protocol other than LOCAL and HTTP ends up as ftp.
    const QString scheme = protocol == HTTP ? QStringLiteral("http") : QStringLiteral("ftp");
    return QStringLiteral("deb %1%2://%3:%4/ %5 %6")
        .arg(optionText, scheme, host, QString::number(port), info.codename, info.components);
}

bool PublicationClient::isInLocalSources(const RepoShell &shell, const QString &line)
{
    return shell.m_sourcesListFile->hasEntry(line);
}

bool PublicationClient::isPublished(const RepoShell &shell, int port, int serverType)
{
    // A type without a server object, such as LOCAL after setPaths, counts as not published.
    const RepoServer *server = shell.m_servers.value(serverType, nullptr);
    return server && server->isPublished(port);
}

QList<PublishedRepo> PublicationClient::publishedRepos(const RepoShell &shell)
{
    QList<PublishedRepo> repos;
    for (const RepoServer *server : shell.m_servers) {
        repos += server->publishedRepos();
    }
    return repos;
}

void PublicationClient::setPaths(RepoShell &shell, const PublicationPaths &paths)
{
    // The map holds plain pointers, so the servers must be deleted before it is cleared. Pointers
    // taken from it earlier are invalid after this call.
    qDeleteAll(shell.m_servers);
    shell.m_servers.clear();
    shell.m_servers.insert(HTTP, new HttpServer(paths));
    shell.m_servers.insert(FTP, new FtpServer(paths));
    // The unique_ptr deletes the previous object by itself when the new one is assigned.
    shell.m_sourcesListFile = std::make_unique<SourcesListFile>(paths.sourcesList);
}
