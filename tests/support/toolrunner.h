#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

/// What one run of an outside program gave.
struct ToolResult
{
    /// True when the program started, exited normally and returned 0.
    bool ok = false;
    /// The exit code, -1 when the program did not start or crashed.
    int exitCode = -1;
    /// Standard output and standard error, decoded as local 8-bit text.
    QString output;
    QString errorOutput;
    /// Empty when ok; otherwise one readable line naming the command and what went wrong, followed by the
    /// program's standard error (and output), ready to be put into a test failure message.
    QString error;
};

/// Runs outside programs for the test kit: an argument list (never a shell), standard input closed (the
/// child reads end of file at once), both output channels captured, the C locale (LC_ALL=C.UTF-8, no
/// LANGUAGE), since the kit reads what the tools print.
class ToolRunner
{
public:
    /// Runs `program` with `arguments` and waits for its end (at most `timeoutMs`, then it is killed and
    /// the run counts as failed). An empty `environment` means the current process environment, read at the
    /// time of the call (so qputenv changes made before are seen). An empty `workingDirectory` means the
    /// current one.
    static ToolResult run(const QString &program, const QStringList &arguments,
                          const QProcessEnvironment &environment = QProcessEnvironment(),
                          const QString &workingDirectory = QString(), int timeoutMs = 120000);

    /// The current process environment with `name` set to `value`.
    static QProcessEnvironment environmentWith(const QString &name, const QString &value);

    /// "program arg1 arg2 ...", for messages.
    static QString commandLine(const QString &program, const QStringList &arguments);
};
