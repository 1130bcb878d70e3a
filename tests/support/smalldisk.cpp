/*
 * Mounts a tmpfs of limited size and fills it with one file, so that a test can run short of space
 * at a chosen point. The mount needs the privileges of a private mount namespace, entered first;
 * leave() then takes up space and release() gives it back.
 */
#include "tests/support/smalldisk.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

SmallDisk::SmallDisk(const QString &path, const QString &size)
    : m_path(path)
{
    QDir().mkpath(path);
    m_mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0,
                        QStringLiteral("size=%1").arg(size).toLatin1().constData()) == 0;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted) {
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
}

qint64 SmallDisk::freeBytes() const
{
    struct statvfs info
    {
    };
    if (::statvfs(QFile::encodeName(m_path).constData(), &info) != 0) {
        return -1;
    }
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

bool SmallDisk::leave(qint64 bytes)
{
    QFile filler(fillerPath());
    if (!filler.open(QIODevice::WriteOnly)) {
        return false;
    }
    qint64 rest = freeBytes() - bytes;
    const QByteArray block(64 * 1024, '\0');
    while (rest > 0) {
        const qint64 size = qMin<qint64>(rest, block.size());
        if (filler.write(block.constData(), size) != size) {
            return false;
        }
        rest -= size;
    }
    filler.close();
    // Space is handed out in whole blocks, so the target must be a multiple of the block size:
    // with 4096-byte blocks 65536 can be met exactly, while 1000 cannot and gives false.
    return freeBytes() == bytes;
}

bool SmallDisk::release()
{
    return QFile::remove(fillerPath());
}

bool SmallDisk::enterPrivateMountNamespace()
{
    // A new namespace inherits the propagation of its mounts, so without the recursive MS_PRIVATE
    // a later mount could still spread to the machine's namespace.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

QString SmallDisk::fillerPath() const
{
    return m_path + QStringLiteral("/filler");
}
