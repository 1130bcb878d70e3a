/*
 * Controls one systemd service by running systemctl and waiting for it, without an event loop, so
 * the calling thread blocks. Every command ends in execute, which checks the unit name, sets up
 * the environment and enforces the time limit. run adds the verdict on the exit code and keeps
 * m_errorString in step, while status calls execute directly because a failing exit code still
 * brings useful text.
 */
#include "platform/systemdservice.h"

#include <QProcess>
#include <QRegularExpression>

namespace NimbAdmin {

SystemdService::SystemdService(const QString &unitName, const QString &systemctl)
    : m_unitName(unitName)
    , m_systemctl(systemctl)
{
}

QString SystemdService::unitFileName() const
{
    return m_unitName + QStringLiteral(".service");
}

bool SystemdService::isValid() const
{
    // The first character may not be a hyphen, so a name such as "--now" cannot reach systemctl as
    // an option; "getty@tty1" passes, and a slash or a space does not.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9:_.\\\\@][A-Za-z0-9:_.\\\\@-]*\\z"));
    return !m_systemctl.isEmpty() && name.match(m_unitName).hasMatch();
}

bool SystemdService::isActive() const
{
    // is-active exits with 0 exactly when the unit is active (or reloading).
    return run({QStringLiteral("is-active"), unitFileName()}, QueryTimeoutMs);
}

bool SystemdService::isEnabled() const
{
    // is-enabled also exits with 0 for "static", "alias" and the like, which do not start at boot: read
    // the state word instead.
    QString output;
    // The result is ignored on purpose: "disabled" comes with a failing exit code, yet run has
    // filled the output by then. If systemctl gave no answer, the output stays empty and the unit
    // counts as not enabled.
    run({QStringLiteral("is-enabled"), unitFileName()}, QueryTimeoutMs, &output);
    const QString state = output.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    return state == QLatin1String("enabled") || state == QLatin1String("enabled-runtime");
}

bool SystemdService::start() const
{
    // systemd reads changed unit files only on a reload, so it goes first; when it fails, the unit
    // is not touched and the reload's error remains.
    return daemonReload() && run({QStringLiteral("start"), unitFileName()}, ControlTimeoutMs);
}

bool SystemdService::stop() const
{
    return run({QStringLiteral("stop"), unitFileName()}, ControlTimeoutMs);
}

bool SystemdService::restart() const
{
    return daemonReload() && run({QStringLiteral("restart"), unitFileName()}, ControlTimeoutMs);
}

bool SystemdService::enable() const
{
    return daemonReload() && run({QStringLiteral("enable"), unitFileName()}, ControlTimeoutMs);
}

bool SystemdService::disable() const
{
    return run({QStringLiteral("disable"), unitFileName()}, ControlTimeoutMs);
}

bool SystemdService::daemonReload() const
{
    return run({QStringLiteral("daemon-reload")}, ControlTimeoutMs);
}

QString SystemdService::status(int lines) const
{
    // status exits with 3 for a unit that does not run: its output counts all the same.
    QString output;
    if (!execute({QStringLiteral("status"), QStringLiteral("--no-pager"), QStringLiteral("--full"),
                  QStringLiteral("--lines=%1").arg(qMax(0, lines)), unitFileName()},
                 QueryTimeoutMs, &output, nullptr)) {
        return QString();
    }
    QString text;
    text.reserve(qMin(output.size(), MaxStatusLength));
    // Drops control and format characters other than line breaks and tabs. Of a colour sequence,
    // only the escape character goes and its printable rest, such as "[31m", stays.
    for (const QChar c : qAsConst(output)) {
        if (text.size() >= MaxStatusLength) {
            break;
        }
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t') ||
            (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)) {
            text += c;
        }
    }
    return text.trimmed();
}

bool SystemdService::run(const QStringList &arguments, int timeoutMs, QString *output) const
{
    QString standardOutput;
    ExitState exit;
    if (!execute(arguments, timeoutMs, &standardOutput, &exit)) {
        return false;
    }
    // Handed over before the exit code is judged, which isEnabled relies on.
    if (output) {
        *output = standardOutput;
    }
    if (!exit.succeeded) {
        // systemctl's own message is preferred; the composed text serves when it wrote none.
        const QString error = exit.standardError.trimmed();
        m_errorString = error.isEmpty() ? QStringLiteral("%1 %2 failed with exit code %3")
                                              .arg(m_systemctl, arguments.join(QLatin1Char(' ')))
                                              .arg(exit.code)
                                        : error;
        return false;
    }
    m_errorString.clear();
    return true;
}

// True means that the program ran and ended, whatever its exit code; that is left to `exit`, which
// may be null. On false, the output is untouched and m_errorString says why.
bool SystemdService::execute(const QStringList &arguments, int timeoutMs, QString *output,
                             ExitState *exit) const
{
    if (!isValid()) {
        m_errorString = QStringLiteral("Invalid unit name \"%1\"").arg(m_unitName);
        return false;
    }
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    // Its answers are read, so systemctl speaks the C locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // gettext looks at LANGUAGE before LC_ALL, so setting LC_ALL alone might still leave
    // translated answers.
    environment.remove(QStringLiteral("LANGUAGE"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start(m_systemctl, arguments);
    if (!process.waitForStarted(timeoutMs)) {
        m_errorString = QStringLiteral("%1: %2").arg(m_systemctl, process.errorString());
        return false;
    }
    // The limit applies anew here, so starting and finishing may each take up to timeoutMs.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Collects the killed process, which QProcess's destructor would otherwise have to wait
        // for.
        process.waitForFinished(QueryTimeoutMs);
        m_errorString = QStringLiteral("%1 %2: no answer within %3 s")
                            .arg(m_systemctl, arguments.join(QLatin1Char(' ')))
                            .arg(timeoutMs / 1000);
        return false;
    }
    *output = QString::fromUtf8(process.readAllStandardOutput());
    if (exit) {
        exit->standardError = QString::fromUtf8(process.readAllStandardError());
        exit->code = process.exitCode();
        exit->succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    return true;
}

} // namespace NimbAdmin
