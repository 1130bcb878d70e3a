#pragma once

#include "engine/processutils.h"

// Mounts an archive read-only for import with archivemount and unmounts it with fusermount.
// The mount point is a directory inside the owning engine's private working directory.
class ArchiveUtils : public ProcessUtils
{
    Q_OBJECT
public:
    // mountDirectory: the import directory (made here inside its existing parent, and removed on
    // destruction after any archive still mounted on it has been unmounted). Empty: there is none, and
    // every mount fails.
    explicit ArchiveUtils(const QString &mountDirectory, QObject *parent = nullptr);
    ~ArchiveUtils() override;

    // The import directory (with a trailing "/") on success, an empty string on failure.
    QString mountArchive(const QString &archiveFile);
    bool unmountArchive();
    bool isMounted() const { return m_mounted; }
    QString importDirectory() const { return m_importDirectory; }

private:
    QString m_importDirectory;
    bool m_mounted = false;
};
