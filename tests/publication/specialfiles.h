#pragma once

// Special files for the tests of the files the helper replaces, made in the test's own tree: the machine's
// /dev/null is never a link target there, so a fault that writes through a link cannot replace it.

#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <sys/sysmacros.h>

// Makes a character device like /dev/null (1,3) at `path`; where mknod is not allowed (not root), a FIFO.
// True when either exists afterwards.
inline bool makeDeviceNode(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0 ||
           ::mkfifo(name.constData(), 0666) == 0;
}

// The file type bits of `path` itself (not of a link's target); 0 when it does not exist.
inline mode_t fileType(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}
