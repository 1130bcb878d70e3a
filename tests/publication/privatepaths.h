#pragma once

// The publication paths of a test's private tree, for the helper and the engines of the tests that publish.

#include "engine/publicationpaths.h"
#include "tests/support/fakesystemd.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

// Points `paths` at the units of the systemd stand-in, the unit template of the build, and vsftpd's
// configuration and the program's sources list below `root`/etc, and makes the sources list's directory.
// False when that directory cannot be made.
inline bool setPrivatePublicationPaths(PublicationPaths *paths, const QString &root,
                                       const FakeSystemd &systemd)
{
    paths->unitDirectory = systemd.unitDirectory();
    paths->unitTemplate = QStringLiteral(NIMB_UNIT_TEMPLATE);
    paths->vsftpdConfig = root + QStringLiteral("/etc/vsftpd.conf");
    paths->sourcesList = root + QStringLiteral("/etc/apt/sources.list.d/nimb-admin-repo.list");
    paths->systemctl = FakeSystemd::program();
    return QDir().mkpath(QFileInfo(paths->sourcesList).path());
}
