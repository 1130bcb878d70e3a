#pragma once

#include <QString>
#include <QStringList>

// The systemd stand-in of the tests (fake-systemctl.sh) on a private tree: a unit directory, a directory of
// "vendor" units (vsftpd) and the state directory. The constructor points this process's environment at the
// tree (every program started later inherits it); the destructor stops every unit that still runs.
class FakeSystemd
{
public:
    // `root` must exist; the directories are made below it.
    explicit FakeSystemd(const QString &root);
    ~FakeSystemd();
    FakeSystemd(const FakeSystemd &) = delete;
    FakeSystemd &operator=(const FakeSystemd &) = delete;

    // The stand-in program, to use in place of systemctl.
    static QString program();

    QString unitDirectory() const { return m_unitDirectory; }
    QString vendorDirectory() const { return m_vendorDirectory; }
    QString stateDirectory() const { return m_stateDirectory; }

    // Writes a vsftpd.service whose ExecStart just sleeps, so that "vsftpd" can be started and stopped.
    bool addVsftpdUnit();
    // Runs the stand-in; true when it exits with 0.
    bool run(const QStringList &arguments, QString *output = nullptr) const;
    bool isActive(const QString &unit) const;
    bool isEnabled(const QString &unit) const;
    // Every call the stand-in got so far, one line each ("start public-repo-8000.service").
    QStringList calls() const;
    void clearCalls();
    // What the unit's process wrote.
    QString unitLog(const QString &unit) const;
    void stopAll();

private:
    QString m_unitDirectory;
    QString m_vendorDirectory;
    QString m_stateDirectory;
};
