#pragma once

#include "engine/publicationpaths.h"
#include "engine/reposerver.h"

#include <QString>

// Publishes a repository over HTTP through a systemd unit of its own per port, "public-repo-<port>",
// made from the unit template. What is published is read back from the unit files: "Service/
// WorkingDirectory" holds the directory and "Service/ExecStart" ends with the port.
class HttpServer : public RepoServer
{
public:
    // Reads the unit template.
    explicit HttpServer(const PublicationPaths &paths = PublicationPaths());

    // "public-repo-<port>".
    static QString serviceName(int port);
    // "public-repo-<port>.service".
    static QString unitFileName(int port);
    // The unit file of the port in the unit directory.
    QString unitFilePath(int port) const;
    // The template text; empty when it could not be read.
    QString unitTemplate() const { return m_unitTemplate; }
    const PublicationPaths &paths() const { return m_paths; }

    // Writes the unit (straight into the unit directory, replacing an older one; a link there, as a
    // masked unit is, is refused and nothing is written), starts it (restarts it when a unit of that
    // port runs already), waits a second and reads the running state back. A publication that does not
    // run then is taken down again, so no dead unit is left behind.
    bool publish(const QString &path, int port) override;
    // Stops and disables the unit and deletes its file; true when the unit is no longer running and
    // its file is gone. A unit that does not stop keeps its file (and stays listed); a masked unit (a
    // link in the unit directory) is left as it is. Both give false.
    bool unpublish(int port) override;
    // The unit of the port is running.
    bool isPublished(int port) const override;
    // One record per unit file "public-repo*.service" of the unit directory, running or not.
    QList<PublishedRepo> publishedRepos() const override;
    // What systemd said (`systemctl status`: the state and the last LogLines messages) of the unit of
    // the last publish that did not run; empty after a publish that succeeded.
    QString log() const override;
    QString errorString() const override { return m_errorString; }

    // The text of the unit for a directory and a port: both placeholders filled in one pass, so a "%1"
    // in the path stays as it is.
    static QString unitText(const QString &unitTemplate, const QString &path, int port);

private:
    static constexpr int LogLines = 15;

    PublicationPaths m_paths;
    QString m_log;
    QString m_unitTemplate;
    QString m_errorString;
};
