#pragma once

#include "engine/enginetypes.h"
#include "engine/packageinfo.h"
#include "engine/reposhell.h"

#include <QFuture>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVector>

#include <memory>

class JobFrame;
class QTemporaryDir;

// Puts package files into the open repository: the add job and the single-package operation that signing and
// upgrading use as well.
//
// Every change goes to reprepro's database with --export=never; the indexes are exported once when the work
// is done (exportIndexes, called by the jobs at their end and by the destructor for anything left), so the
// cost of one inclusion does not grow with the size of the repository. A repository that signs its indexes
// (a SignWith line) is exported after each package instead, because a signing failure is reported for the
// package that caused it. An object serves one job (or one call) on the job's thread.
//
// Replacing a package never loses it: a newer version is included over the old one, which reprepro then
// drops by itself; otherwise the old pool file is copied to the engine's private directory before the old
// entry is removed, and included again when the new file cannot be.
class AddPackagesJob
{
public:
    explicit AddPackagesJob(RepoShell &shell);
    ~AddPackagesJob();
    AddPackagesJob(const AddPackagesJob &) = delete;
    AddPackagesJob &operator=(const AddPackagesJob &) = delete;

    // The add job body.
    int run(const QStringList &files, const QString &component, bool sign, const QString &keyId);
    // The number of files the last run added (the import reports it).
    int addedCount() const { return m_addedCount; }

    // Adds one package file for the record's component and architecture. forced replaces an existing package
    // without comparing versions; sign signs the file with keyId first (the signed copy lives in the engine's
    // private directory until the inclusion is over).
    RepoShell::ErrorCode addPackage(const QString &filePath, const PackageInfoPtr &package, bool forced,
                                    bool sign, const QString &keyId);
    // The replacement decision for a result 2, 3 or 4 of addPackage; asks the user unless the rules decide.
    bool needReplace(RepoShell::ErrorCode code, PackageReplacementRules *rules, const PackageInfoPtr &package,
                     bool singlePackage);
    // Writes a copy of filePath signed with keyId into the engine's private directory (its path goes to
    // *signedCopy); PACKAGE_UNSIGNED after a message naming the package when that failed.
    int signPackage(const QString &filePath, const QString &name, const QString &keyId, QString *signedCopy);
    // Removes one package from the repository, drops its signer entry and its record. False after a message
    // when reprepro refused (nothing is dropped then).
    bool removePackage(const QString &name, const QString &component, const QString &architecture);
    // Why a package cannot be removed (a name, component or architecture that is no valid word, no open
    // repository); empty when it can.
    QString removalRefusal(const QString &name, const QString &component, const QString &architecture) const;
    // reprepro's options for a removal in that component and architecture ("all" and empty: every one).
    static QStringList removeArguments(const QString &component, const QString &architecture);
    // After reprepro removed the package: drops its signer entry and its record, and notes that the indexes
    // need an export.
    void forgetPackage(const QString &name, const QString &component, const QString &architecture);
    // Files this object wrote into the engine's private directory (a signed copy handed to a caller) stay
    // when it goes; the engine's directory goes with the engine.
    void keepWorkFiles();

    // Exports the indexes when the database changed since the last export. A failure is reported through
    // critical (with reprepro's message) and returns false.
    bool exportIndexes();

    // Whether path is a complete Debian package archive (an ar archive with debian-binary, control and data
    // members, none cut short): "" when it is, else what is wrong. *hasOriginSignature tells whether it
    // carries a debsigs origin signature (the member "_gpgorigin").
    static QString checkDebFile(const QString &path, bool *hasOriginSignature = nullptr);
    // The record of a package file as readPackageInfo makes it, read in-process from the control member (the
    // add job reads many files; dpkg would start a process for each). Null when the file cannot be read that
    // way; readPackageInfo is the judge then.
    static PackageInfoPtr readControl(const RepoShell &shell, const QString &path, const QString &component);

private:
    friend class SignPackagesJob;

    // One package file being added, shared by the inclusions of its architectures.
    struct Source
    {
        QString path;
        QString type;     // "deb" or "udeb"
        QString poolName; // the file name reprepro gives it in the pool
        bool hasSignature = false;
        bool sign = false;
        QString keyId;
        QString signedCopy;
        bool signFailed = false;
        QString workDir;
    };
    // One inclusion waiting in a batch.
    struct Unit
    {
        int fileIndex;
        int slot;
        PackageInfoPtr record;
    };
    struct Batch
    {
        QString component;
        QString architecture;
        QString section;
        QString type;
        QVector<Unit> units;
    };
    // What the add job knows of one of its files.
    struct FileState
    {
        QString shownName;
        Source source;
        QVector<int> results;
        int pending = 0;
        bool looping = false;
        bool finished = false;
    };
    struct Entry
    {
        QString architecture;
        QString version;
        QString section;
        QString priority;
        QString fileKey;
    };
    struct Prefetched
    {
        PackageInfoPtr record;
        QString debError;
        bool hasSignature = false;
    };

    static constexpr int pendingResult = -100;

    RepoShell::ErrorCode addUnit(Source &source, const PackageInfoPtr &record, bool forced);
    RepoShell::ErrorCode includeNew(Source &source, const PackageInfoPtr &record, bool replacing);
    RepoShell::ErrorCode replaceUnit(Source &source, const PackageInfoPtr &record, int foundIndex);
    // The old pool file is shared by several architectures and the new file takes its name: every one of
    // them gets the new file, or none.
    RepoShell::ErrorCode replaceShared(Source &source, const PackageInfoPtr &record, const Entry &old,
                                       const QList<Entry> &sharing);
    // reprepro include<type> with --export=never and the priority retry: SUCCESS, PACKAGE_EXISTS_NEW_VERSION
    // when reprepro skipped the file, or ERROR; reprepro's message goes to *error.
    RepoShell::ErrorCode includeFile(const QString &file, const QString &type, const QString &component,
                                     const QString &architecture, const QString &section,
                                     const QString &priority, QString *error);
    bool removeEntry(const QString &name, const QString &component, const QString &architecture,
                     const QString &type, QString *error);
    bool restoreEntry(const QString &backup, const QString &name, const QString &type,
                      const QString &component, const Entry &old, QString *error);
    QString keepBackup(const QString &backup, const QString &name, const QString &version,
                       const QString &reason);
    // The repository's entries of one package in one component, one per architecture.
    bool queryEntries(const QString &name, const QString &component, const QString &type,
                      QList<Entry> *entries, QString *error);
    // In a repository that signs its indexes, exports at once: PACKAGE_GPGERROR when that failed.
    RepoShell::ErrorCode exportAfterInclusion();
    bool runExport();
    void finishInclusion(const Source &source, const PackageInfoPtr &record, bool replaced);
    void dropRecords(const QString &name, const QString &component, const QString &architecture);
    bool ensureSigned(Source &source, const QString &name);
    QString newWorkDirectory();
    QString copyToWork(const QString &file, QString *error);
    // Reports that the old pool file could not be copied aside, so nothing was replaced.
    RepoShell::ErrorCode keepAsideFailed(const QString &name, const QString &error);
    void discardSource(Source &source);
    bool signedRepository();
    QString validationError(const PackageInfoPtr &record) const;
    QString signerEntry(const QString &keyId) const;
    int findExisting(const PackageInfoPtr &record) const;
    bool isPending(const PackageInfoPtr &record) const;
    static QString unitKey(const QString &component, const QString &architecture, const QString &name);

    // The add job's files and batches.
    void addFile(int index, bool sign, const QString &keyId);
    Prefetched prefetched(int index);
    void queueUnit(int fileIndex, int slot, const PackageInfoPtr &record);
    void flushBatches();
    void includeBatch(const Batch &batch);
    void settleUnit(const Unit &unit, RepoShell::ErrorCode result);
    void handleResult(int fileIndex, const PackageInfoPtr &record, RepoShell::ErrorCode &result);
    void fileDone(int index);

    RepoShell &m_shell;
    bool m_changed = false;
    int m_signedRepository = -1;
    std::unique_ptr<QTemporaryDir> m_work;
    int m_workCount = 0;
    QString m_lastExportError;
    // Pool entries that a shared replacement has just changed together ("component|architecture|name").
    QSet<QString> m_replacedTogether;
    // ... and those whose shared pool file could not be replaced.
    QSet<QString> m_failedTogether;
    // Architectures of the file being added that have had their turn.
    QSet<QString> m_decidedArchitectures;

    // State of the running add job.
    JobFrame *m_frame = nullptr;
    PackageReplacementRules m_rules = RULE_ASK;
    bool m_singlePackage = false;
    int m_addedCount = 0;
    QVector<FileState> m_files;
    QVector<Batch> m_batches;
    int m_pendingUnits = 0;
    QSet<QString> m_pendingKeys;
    QSet<QString> m_knownNames;
    QStringList m_paths;
    QString m_component;
    QThreadPool m_readers;
    QVector<QFuture<Prefetched>> m_reads;
    int m_nextRead = 0;
};
