#include "tests/support/fakesystemd.h"

#include "tests/support/debbuilder.h"
#include "tests/support/toolrunner.h"

#include <QDir>
#include <QFile>

FakeSystemd::FakeSystemd(const QString &root)
    : m_unitDirectory(root + QStringLiteral("/systemd-units"))
    , m_vendorDirectory(root + QStringLiteral("/systemd-vendor-units"))
    , m_stateDirectory(root + QStringLiteral("/systemd-state"))
{
    QDir().mkpath(m_unitDirectory);
    QDir().mkpath(m_vendorDirectory);
    QDir().mkpath(m_stateDirectory);
    qputenv("NIMB_FAKE_SYSTEMD_STATE", m_stateDirectory.toLocal8Bit());
    // A colon-separated list with the unit directory ahead of the vendor one. The variables belong
    // to the whole process, so constructing another instance points them at its directories.
    qputenv("NIMB_FAKE_SYSTEMD_UNITS",
            (m_unitDirectory + QLatin1Char(':') + m_vendorDirectory).toLocal8Bit());
}

FakeSystemd::~FakeSystemd()
{
    stopAll();
}

QString FakeSystemd::program()
{
    // The macro has to expand to a string literal at compile time, as QStringLiteral accepts
    // nothing else.
    return QStringLiteral(NIMB_FAKE_SYSTEMCTL);
}

bool FakeSystemd::addVsftpdUnit()
{
    return DebBuilder::writeTextFile(m_vendorDirectory + QStringLiteral("/vsftpd.service"),
                                     QStringLiteral("[Unit]\nDescription=stand-in vsftpd\n\n[Service]\n"
                                                    "ExecStart=/usr/bin/sleep infinity\n"));
}

bool FakeSystemd::run(const QStringList &arguments, QString *output) const
{
    const ToolResult result = ToolRunner::run(program(), arguments);
    // Filled in on failure too, so a caller can look at what a failed command printed.
    if (output) {
        *output = result.output;
    }
    return result.ok;
}

bool FakeSystemd::isActive(const QString &unit) const
{
    // Callers pass the bare name, "vsftpd" for vsftpd.service. False means either an inactive unit
    // or a command that could not be run.
    return run({QStringLiteral("is-active"), unit + QStringLiteral(".service")});
}

bool FakeSystemd::isEnabled(const QString &unit) const
{
    // Looks for a marker file, vsftpd.service.enabled for "vsftpd", without running the program.
    return QFile::exists(QStringLiteral("%1/%2.service.enabled").arg(m_stateDirectory, unit));
}

QStringList FakeSystemd::calls() const
{
    QFile file(m_stateDirectory + QStringLiteral("/calls.log"));
    // A log that doesn't exist yet counts as no calls, which is also the state after clearCalls().
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void FakeSystemd::clearCalls()
{
    QFile::remove(m_stateDirectory + QStringLiteral("/calls.log"));
}

QString FakeSystemd::unitLog(const QString &unit) const
{
    QFile file(QStringLiteral("%1/%2.service.log").arg(m_stateDirectory, unit));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return QString();
    }
    return QString::fromLocal8Bit(file.readAll());
}

void FakeSystemd::stopAll()
{
    run({QStringLiteral("stop-all")});
}
