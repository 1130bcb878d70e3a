/*
 * Runs one outside program synchronously and folds the ways it can end into a ToolResult: not
 * started, timed out, crashed, nonzero exit code or success. run() builds the printable command
 * line first, because its failure messages begin with it, then prepares the environment and waits
 * for the child. The failure branches return early and leave ok at false; the last lines alone set
 * it. environmentWith() prepares an environment that a caller can hand to run().
 */
#include "tests/support/toolrunner.h"

#include <QProcess>

ToolResult ToolRunner::run(const QString &program, const QStringList &arguments,
                           const QProcessEnvironment &environment, const QString &workingDirectory,
                           int timeoutMs)
{
    ToolResult result;
    const QString command = commandLine(program, arguments);

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The kit reads what the tools print, so they answer in the C locale whatever the test runs under.
    QProcessEnvironment toolEnvironment =
        environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : environment;
    // gettext looks at LANGUAGE before LC_ALL when it picks a translation, so setting LC_ALL alone
    // could still leave translated messages.
    toolEnvironment.remove(QStringLiteral("LANGUAGE"));
    toolEnvironment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(toolEnvironment);
    if (!workingDirectory.isEmpty()) {
        process.setWorkingDirectory(workingDirectory);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // This limit is separate from timeoutMs, which counts only from here on. When the start fails,
    // exitCode keeps its -1.
    if (!process.waitForStarted(30000)) {
        result.error = QStringLiteral("%1: could not be started: %2").arg(command, process.errorString());
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Reaps the killed child and collects what it had still written, so the message below can
        // show it.
        process.waitForFinished(5000);
        result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
        result.error = QStringLiteral("%1: did not end within %2 ms and was killed\n%3")
                           .arg(command)
                           .arg(timeoutMs)
                           .arg(result.errorOutput);
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit) {
        // After a crash there is no meaningful exit code, so exitCode stays at -1.
        result.error = QStringLiteral("%1: crashed\n%2").arg(command, result.errorOutput);
        return result;
    }
    result.exitCode = process.exitCode();
    if (result.exitCode != 0) {
        result.error = QStringLiteral("%1: exit code %2\n%3%4")
                           .arg(command)
                           .arg(result.exitCode)
                           .arg(result.errorOutput, result.output);
        return result;
    }
    result.ok = true;
    return result;
}

QProcessEnvironment ToolRunner::environmentWith(const QString &name, const QString &value)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(name, value);
    return environment;
}

QString ToolRunner::commandLine(const QString &program, const QStringList &arguments)
{
    QStringList parts{program};
    for (const QString &argument : arguments) {
        // Quoted for reading only, since run() passes the list itself: the arguments "a b" and ""
        // show as 'a b' ''.
        parts << (argument.isEmpty() || argument.contains(QLatin1Char(' '))
                      ? QLatin1Char('\'') + argument + QLatin1Char('\'')
                      : argument);
    }
    return parts.join(QLatin1Char(' '));
}
