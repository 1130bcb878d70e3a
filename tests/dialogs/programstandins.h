#pragma once

// Stand-ins for the programs the dialogs start (dpkg-query, kgpg, synaptic), as small shell scripts in a
// private directory put first on PATH for the life of the object.

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

class ProgramStandIns
{
public:
    ProgramStandIns()
        : m_previousPath(qgetenv("PATH"))
    {
        qputenv("PATH", m_directory.path().toLocal8Bit() + ':' + m_previousPath);
    }
    ~ProgramStandIns() { qputenv("PATH", m_previousPath); }
    ProgramStandIns(const ProgramStandIns &) = delete;
    ProgramStandIns &operator=(const ProgramStandIns &) = delete;

    QString path() const { return m_directory.path(); }
    // A file in the stand-ins' directory, where the scripts leave their marks.
    QString file(const QString &name) const { return m_directory.filePath(name); }

    // Writes an executable /bin/sh script `name` with `body`; "@DIR@" in it stands for path().
    bool add(const QString &name, QString body)
    {
        body.replace(QStringLiteral("@DIR@"), path());
        QFile script(file(name));
        if (!script.open(QIODevice::WriteOnly)) {
            return false;
        }
        script.write(QString(QStringLiteral("#!/bin/sh\n") + body).toUtf8());
        script.close();
        return script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner);
    }

    // A dpkg-query that answers from the "dpkg-status" file (lines "name<TAB>status") and records each
    // call in "dpkg-query.calls".
    bool addDpkgQuery(const QStringList &statusLines)
    {
        QFile status(file(QStringLiteral("dpkg-status")));
        if (!status.open(QIODevice::WriteOnly)) {
            return false;
        }
        for (const QString &line : statusLines) {
            status.write(QString(line + QLatin1Char('\n')).toUtf8());
        }
        status.close();
        return add(QStringLiteral("dpkg-query"),
                   QStringLiteral(R"(printf '%s\n' "$*" >> "@DIR@/dpkg-query.calls"
for name; do :; done
found=$(awk -F '\t' -v n="$name" '$1 == n' "@DIR@/dpkg-status")
if [ -z "$found" ]; then echo "dpkg-query: no packages found matching $name" >&2; exit 1; fi
printf '%s\n' "$found"
)"));
    }

    // synaptic (run as root) and synaptic-pkexec (run otherwise) that record their arguments in
    // "synaptic.args", the selections they were given in "synaptic.selections" and what their standard
    // input is in "synaptic.stdin".
    bool addSynaptic()
    {
        const QString body = QStringLiteral(R"(echo "$*" > "@DIR@/synaptic.args.part"
if [ "$1" = --set-selections-file ]; then cat "$2" > "@DIR@/synaptic.selections"; fi
readlink /proc/$$/fd/0 > "@DIR@/synaptic.stdin"
mv "@DIR@/synaptic.args.part" "@DIR@/synaptic.args"
)");
        return add(QStringLiteral("synaptic"), body) && add(QStringLiteral("synaptic-pkexec"), body);
    }

    QString read(const QString &name) const
    {
        QFile mark(file(name));
        return mark.open(QIODevice::ReadOnly) ? QString::fromUtf8(mark.readAll()) : QString();
    }
    bool exists(const QString &name) const { return QFile::exists(file(name)); }

private:
    QTemporaryDir m_directory;
    QByteArray m_previousPath;
};
