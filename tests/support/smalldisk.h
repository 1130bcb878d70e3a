#pragma once

#include <QString>

/// A small file system for the tests of a full disk: a tmpfs of `size` (mount's "size=" option: "4k",
/// "8m") mounted on `path`, created if need be, until destruction.
///
/// Mounting needs a mount namespace of the test process's own, so that such a mount can never outlive the
/// test, whatever way it ends: main() enters one with enterPrivateMountNamespace() before any thread
/// starts, and a test that needs the disk fails when that did not work.
///
///     int main(int argc, char *argv[])
///     {
///         const bool privateMounts = SmallDisk::enterPrivateMountNamespace();
///         QCoreApplication app(argc, argv);
///         ...
///
///     SmallDisk disk(m_work.filePath(QStringLiteral("disk")), QStringLiteral("8m"));
///     QVERIFY(disk.isMounted());
///     QVERIFY(disk.leave(64 * 1024));         // 64 KiB left for the step under test
class SmallDisk
{
public:
    SmallDisk(const QString &path, const QString &size);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    // What an unprivileged writer may still write there; -1 when unknown.
    qint64 freeBytes() const;
    // Fills the disk with one file until `bytes` are left; the file goes with release().
    bool leave(qint64 bytes);
    bool release();

    // Makes the calling process's mount namespace its own, with no propagation to or from the machine's.
    // Call it before any thread exists; false when the system refuses.
    static bool enterPrivateMountNamespace();

private:
    QString fillerPath() const;

    QString m_path;
    bool m_mounted = false;
};
