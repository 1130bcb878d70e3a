#pragma once

#include <QString>

// Every place on the machine the publication servers and the local sources list use. The defaults are the
// system's own; tests and the helper's command line point them at another tree.
struct PublicationPaths
{
    // Where the HTTP units "public-repo-<port>.service" are written and looked for.
    QString unitDirectory = QStringLiteral("/etc/systemd/system");
    // The unit template the HTTP units are made from.
    QString unitTemplate = defaultUnitTemplate();
    // vsftpd's configuration, rewritten for an FTP publication.
    QString vsftpdConfig = QStringLiteral("/etc/vsftpd.conf");
    // The program's own apt sources list.
    QString sourcesList = defaultSourcesList();
    // The systemctl program the units are controlled and queried with.
    QString systemctl = QStringLiteral("systemctl");

    // "public-repo-template.service" in the directory named after the application (its name without
    // "-helper") under the generic data locations; "/usr/share/<name>/public-repo-template.service" when
    // none holds it.
    static QString defaultUnitTemplate();
    static QString defaultSourcesList()
    {
        return QStringLiteral("/etc/apt/sources.list.d/nimb-admin-repo.list");
    }
    // The application name without "-helper": the helper and the program share one data directory.
    static QString dataDirectoryName();
    // Why a file the helper would replace (a unit file, vsftpd's configuration, the sources list) must be
    // left alone: it is a symbolic link (a masked unit is a link to /dev/null) or not a regular file.
    // Empty when the file is absent or a regular file.
    static QString replacementRefusal(const QString &file);
};
