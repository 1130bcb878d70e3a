#pragma once

#include "engine/packageinfo.h"
#include "engine/reposhell.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// The reprepro runs of the add operations: inclusions, removals and listings with --export=never, and the
// export of the indexes once the work is done (exportIndexes, called by the jobs at their end and by the
// add object's destructor for anything left), so that the cost of one inclusion does not grow with the size
// of the repository. A repository that signs its indexes (a SignWith line) is exported after each package
// instead, because a signing failure is reported for the package that caused it.
class RepreproSteps
{
public:
    // One entry of a package in the repository's database.
    struct Entry
    {
        QString architecture;
        QString version;
        QString section;
        QString priority;
        QString fileKey;
    };

    explicit RepreproSteps(RepoShell &shell);

    // reprepro include<type> with --export=never and the priority retry: SUCCESS, PACKAGE_EXISTS_NEW_VERSION
    // when reprepro skipped the file, or ERROR; reprepro's message goes to *error.
    RepoShell::ErrorCode includeFile(const QString &file, const QString &type, const QString &component,
                                     const QString &architecture, const QString &section,
                                     const QString &priority, QString *error);
    // One inclusion run for several files of one component, architecture, section and type. For each record
    // (in the order of files) whether the database now holds it from this run; those that do not are to be
    // tried on their own.
    QVector<bool> includeTogether(const QString &component, const QString &architecture,
                                  const QString &section, const QString &type, const QStringList &files,
                                  const QList<PackageInfoPtr> &records);
    // Removes one package entry of one component, architecture and type.
    bool removeEntry(const QString &name, const QString &component, const QString &architecture,
                     const QString &type, QString *error);
    // reprepro's options that limit a command to one component and architecture (empty, and architecture
    // "all": every one).
    static QStringList scopeArguments(const QString &component, const QString &architecture);
    // reprepro's options for a removal in that component and architecture: no export, and the scope.
    static QStringList removeArguments(const QString &component, const QString &architecture);
    // Removes a package by name; component and architecture may be empty (architecture "all" counts as
    // empty). False with reprepro's message (or its exit code) in *error.
    bool removePackage(const QString &name, const QString &component, const QString &architecture,
                       QString *error);
    // Something outside these steps changed the database (a batched removal): the indexes need an export.
    void markChanged() { m_changed = true; }
    // The repository's entries of one package in one component, one per architecture.
    bool queryEntries(const QString &name, const QString &component, const QString &type,
                      QList<Entry> *entries, QString *error);

    // In a repository that signs its indexes, exports at once: PACKAGE_GPGERROR when that failed.
    RepoShell::ErrorCode exportAfterInclusion();
    // Exports the indexes when the database changed since the last export. A failure is reported through
    // critical (with reprepro's message) and returns false.
    bool exportIndexes();
    // reprepro's message of the last export that failed.
    QString lastExportError() const { return m_lastExportError; }
    bool signedRepository();

private:
    bool runExport();

    RepoShell &m_shell;
    bool m_changed = false;
    int m_signedRepository = -1;
    QString m_lastExportError;
};
