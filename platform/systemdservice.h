#pragma once

#include <QString>
#include <QStringList>

namespace NimbAdmin {

// One systemd unit, controlled and queried through systemctl. Every call runs systemctl with an argument
// list (never a shell), standard input closed, and waits a bounded time for it; a run that does not end in
// time is killed and counts as failed. Units are written just before they are started, so start, restart
// and enable reload the manager's configuration first.
class SystemdService
{
public:
    // `unitName` without ".service" ("vsftpd", "public-repo-8000"). `systemctl` is the program to run;
    // tests point it at a stand-in.
    explicit SystemdService(const QString &unitName, const QString &systemctl = QStringLiteral("systemctl"));

    QString unitName() const { return m_unitName; }
    // "<unit name>.service".
    QString unitFileName() const;
    // A unit name systemctl takes as a name and nothing else: letters, digits and ":-_.\@", not starting
    // with "-". Every operation on an invalid name fails without running anything.
    bool isValid() const;

    // True while the unit is running.
    bool isActive() const;
    // True when the unit starts at boot.
    bool isEnabled() const;

    // True when systemctl reported success.
    bool start() const;
    bool stop() const;
    bool restart() const;
    bool enable() const;
    bool disable() const;
    // systemctl daemon-reload: makes systemd read changed or removed unit files.
    bool daemonReload() const;

    // What the service manager says about the unit (`systemctl status`: its state and at most `lines` of
    // its last messages), as plain text: control characters other than line feeds and tabs removed, at
    // most MaxStatusLength characters. Empty when systemctl did not run or said nothing.
    QString status(int lines = 15) const;

    // Standard error (or the reason it did not run) of the last failed call, for messages.
    QString errorString() const { return m_errorString; }

    // How long one systemctl run may take.
    static constexpr int QueryTimeoutMs = 15000;
    static constexpr int ControlTimeoutMs = 90000;
    static constexpr int MaxStatusLength = 4096;

private:
    bool run(const QStringList &arguments, int timeoutMs, QString *output = nullptr) const;
    struct ExitState
    {
        bool succeeded = false;
        int code = 0;
        QString standardError;
    };
    // Runs systemctl and gives its standard output whatever its exit code (and, in `*exit`, how it
    // ended); false, with the reason in errorString(), when it did not run or did not end in time.
    bool execute(const QStringList &arguments, int timeoutMs, QString *output, ExitState *exit) const;

    QString m_unitName;
    QString m_systemctl;
    mutable QString m_errorString;
};

} // namespace NimbAdmin
