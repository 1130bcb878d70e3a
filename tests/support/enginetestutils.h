#pragma once

// Header-only helpers for tests that drive a RepoShell (the test executables link the engine; the test kit
// library itself does not).

#include "engine/reposhell.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>

#include <memory>

// Answers the engine's blocking questions from the GUI (test) thread and records what was asked.
class QuestionResponder : public QObject
{
public:
    explicit QuestionResponder(RepoShell *shell, bool answer = false)
        : m_shell(shell)
        , m_answer(answer)
    {
        connect(
            shell, &RepoShell::question, this,
            [this](const QString &title, const QString &text) {
                asked.append(title.isEmpty() ? text : title + QStringLiteral(": ") + text);
                m_shell->setQuestionAnswer(m_answer);
            },
            Qt::BlockingQueuedConnection);
    }
    void setAnswer(bool answer) { m_answer = answer; }
    QStringList asked;

private:
    RepoShell *m_shell;
    bool m_answer;
};

// Sets one field of a description by its name: "codename", "suite", "version", "architectures" or
// "components".
inline void setDescriptionField(RepoInfo &info, const QString &field, const QString &value)
{
    if (field == QLatin1String("codename")) {
        info.codename = value;
    } else if (field == QLatin1String("suite")) {
        info.suite = value;
    } else if (field == QLatin1String("version")) {
        info.version = value;
    } else if (field == QLatin1String("architectures")) {
        info.architectures = value;
    } else if (field == QLatin1String("components")) {
        info.components = value;
    } else {
        qFatal("no description field %s", qPrintable(field));
    }
}

// The engine's package records, in its order.
inline QList<PackageInfoPtr> allPackages(const RepoShell &shell)
{
    QList<PackageInfoPtr> packages;
    packages.reserve(shell.packagesCount());
    for (int i = 0; i < shell.packagesCount(); ++i) {
        packages.append(shell.packageAt(i));
    }
    return packages;
}

// Runs the event loop until the engine's jobs (also queued ones) have ended and their queued signals have
// been delivered. False on time-out.
inline bool waitForJobs(RepoShell &shell, int timeoutMs = 240000)
{
    QElapsedTimer timer;
    timer.start();
    while (shell.isRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return true;
}

// Stops the engine's job from inside the job thread as soon as a (nested) job whose start text begins with
// prefix starts, so the stop falls between the outer job's steps.
inline void stopWhenStarted(RepoShell &shell, const QString &prefix)
{
    QObject::connect(
        &shell, &RepoShell::started, &shell,
        [&shell, prefix](const QString &message) {
            if (message.startsWith(prefix)) {
                shell.stop();
            }
        },
        Qt::DirectConnection);
}

// Stops the engine's next job the moment it starts, before its first step (a stop asked before a job exists
// does not reach it).
inline void stopAtStart(RepoShell &shell)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        &shell, &RepoShell::started, &shell,
        [&shell, connection](const QString &) {
            QObject::disconnect(*connection);
            shell.stop();
        },
        Qt::DirectConnection);
}

// The finish messages a spy on RepoShell::finished has seen.
inline QStringList finishMessages(const QSignalSpy &finishedSpy)
{
    QStringList messages;
    for (const QList<QVariant> &arguments : finishedSpy) {
        messages.append(arguments.at(1).toString());
    }
    return messages;
}
