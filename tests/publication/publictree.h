#pragma once

// A temporary tree that every user can enter: a published repository is served by the HTTP server, which
// runs as another user, so the tests' repositories must be readable by others.

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace PublicTree {

inline const QFileDevice::Permissions permissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// Every directory from the root down to `path` can be entered by other users.
inline bool searchableByOthers(const QString &path)
{
    for (QString directory = path;; directory = QFileInfo(directory).path()) {
        if (!(QFileInfo(directory).permissions() & QFileDevice::ExeOther)) {
            return false;
        }
        if (directory == QLatin1String("/")) {
            return true;
        }
    }
}

// A new directory below the default temporary location, or below /tmp ("/tmp/<name>-XXXXXX") when others
// cannot reach that one. Null when it cannot be made or opened to others.
inline std::unique_ptr<QTemporaryDir> make(const QString &name)
{
    auto dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid() || !QFile::setPermissions(dir->path(), permissions)) {
        return nullptr;
    }
    if (searchableByOthers(dir->path())) {
        return dir;
    }
    dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/%1-XXXXXX").arg(name));
    if (!dir->isValid() || !QFile::setPermissions(dir->path(), permissions)) {
        return nullptr;
    }
    return dir;
}

} // namespace PublicTree
