#pragma once

#include "engine/publicationpaths.h"
#include "engine/reposerver.h"

#include <QString>

#include <memory>

namespace NimbAdmin {
class SystemdService;
}

// Publishes one repository over FTP through vsftpd with anonymous read access. What is published is
// read back from vsftpd's configuration ("anon_root" and "listen_port") while vsftpd runs.
class FtpServer : public RepoServer
{
public:
    explicit FtpServer(const PublicationPaths &paths = PublicationPaths());
    ~FtpServer() override;

    const PublicationPaths &paths() const { return m_paths; }

    // Rewrites vsftpd's configuration for the directory and the port, (re)starts vsftpd, waits a second
    // and reads the state back. The first time, the configuration it replaces is kept beside it
    // (originalCopyPath()); a configuration that is a link or not a regular file is refused.
    bool publish(const QString &path, int port) override;
    // Stops and disables vsftpd, unless its configuration names another port (then the publication
    // there stays); true when nothing is published on the port afterwards. The configuration stays.
    bool unpublish(int port) override;
    // vsftpd runs and its configuration names the port.
    bool isPublished(int port) const override;
    // The one record of vsftpd's configuration while vsftpd runs; empty otherwise.
    QList<PublishedRepo> publishedRepos() const override;
    // vsftpd keeps no log of its own here: always empty.
    QString log() const override { return QString(); }
    QString errorString() const override { return m_errorString; }

    // The configuration written for a directory and a port.
    static QString configText(const QString &path, int port);
    // "<vsftpd configuration>.nimb-admin-repo.orig": the configuration as it was before the first
    // publication, never overwritten.
    QString originalCopyPath() const;

private:
    // Copies the configuration to originalCopyPath() unless that exists already.
    bool keepOriginal();
    // The port named by the configuration; -1 when the file cannot be read.
    int configuredPort() const;

    PublicationPaths m_paths;
    std::unique_ptr<NimbAdmin::SystemdService> m_service;
    QString m_errorString;
};
