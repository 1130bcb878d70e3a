#pragma once

// The apt-cache run the apt benchmarks measure themselves against.

#include "tests/support/aptroot.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

// Seconds one apt-cache run with these arguments takes on the apt root (its output read and dropped); -1 with
// apt-cache's message in *error when it failed.
inline double aptCacheSeconds(const AptRoot &apt, const QStringList &arguments, QString *error)
{
    QProcess policy;
    policy.setProcessEnvironment(apt.environment());
    policy.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    policy.start(QStringLiteral("apt-cache"), arguments);
    policy.waitForFinished(-1);
    policy.readAllStandardOutput();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (policy.exitStatus() != QProcess::NormalExit || policy.exitCode() != 0) {
        *error = QString::fromLocal8Bit(policy.readAllStandardError());
        return -1;
    }
    return seconds;
}
