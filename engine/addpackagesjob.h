#pragma once

#include "engine/addbatches.h"
#include "engine/debfile.h"
#include "engine/enginetypes.h"
#include "engine/oldpoolfiles.h"
#include "engine/packageinfo.h"
#include "engine/packagesigner.h"
#include "engine/packagesource.h"
#include "engine/reposhell.h"
#include "engine/repreprosteps.h"
#include "engine/signerrecords.h"

#include <QFuture>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVector>

#include <memory>

class JobFrame;

// Puts package files into the open repository: the add job and the single-package operation that signing and
// upgrading use as well. An object serves one job (or one call) on the job's thread.
//
// The reprepro runs are RepreproSteps' (with one export of the indexes at the end), new packages go in
// together in AddBatches, files are signed by PackageSigner, and OldPoolFiles keeps the old pool file of a
// package being replaced. Replacing a package never loses it: a newer version is included over the old one,
// which reprepro then drops by itself; otherwise the old pool file is kept aside before the old entry is
// removed, and included again when the new file cannot be.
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
    int signPackage(const QString &filePath, const QString &name, const QString &keyId, QString *signedCopy)
    {
        return m_signer.signPackage(filePath, name, keyId, signedCopy);
    }
    // Removes one package from the repository, drops its signer entry and its record. False after a message
    // when reprepro refused (nothing is dropped then).
    bool removePackage(const QString &name, const QString &component, const QString &architecture);
    // Why a package cannot be removed (a name, component or architecture that is no valid word, no open
    // repository); empty when it can.
    QString removalRefusal(const QString &name, const QString &component, const QString &architecture) const;
    // After reprepro removed the package: drops its signer entry and its record, and notes that the indexes
    // need an export.
    void forgetPackage(const QString &name, const QString &component, const QString &architecture);
    // Files this object wrote into the engine's private directory (a signed copy handed to a caller) stay
    // when it goes; the engine's directory goes with the engine.
    void keepWorkFiles() { m_oldFiles.keepWorkFiles(); }

    // Ends the work of a job: writes the signer records it changed (packages.conf is read once per job and
    // written once, here) and exports the indexes when the database changed since the last export. A
    // failure is reported through critical (with the tool's message); false when the export failed. Run at
    // the end of the add job and by the destructor; a job that uses this object otherwise calls it before
    // its end.
    bool exportIndexes() { return finishWork(); }

    static QString checkDebFile(const QString &path, bool *hasOriginSignature = nullptr)
    {
        return DebFile::check(path, hasOriginSignature);
    }
    static PackageInfoPtr readControl(const RepoShell &shell, const QString &path, const QString &component)
    {
        return DebFile::readControl(shell, path, component);
    }

private:
    friend class SignPackagesJob;

    using Source = PackageSource;
    using Entry = RepreproSteps::Entry;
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
    void finishInclusion(const Source &source, const PackageInfoPtr &record, bool replaced);
    void dropRecords(const QString &name, const QString &component, const QString &architecture);
    bool ensureSigned(Source &source, const QString &name) { return m_signer.ensureSigned(source, name); }
    static void discardSource(Source &source) { PackageSigner::discardSource(source); }
    QString validationError(const PackageInfoPtr &record) const;
    // The job's signer records, read at the first use.
    SignerRecords &records();
    bool finishWork();
    int findExisting(const PackageInfoPtr &record) const;
    static QString unitKey(const QString &component, const QString &architecture, const QString &name)
    {
        return AddBatches::unitKey(component, architecture, name);
    }

    // The add job's files and batches.
    void addFile(int index, bool sign, const QString &keyId);
    Prefetched prefetched(int index);
    void queueUnit(int fileIndex, int slot, const PackageInfoPtr &record);
    void flushBatches();
    void includeBatch(const AddBatches::Batch &batch);
    void settleUnit(const AddBatches::Unit &unit, RepoShell::ErrorCode result);
    void handleResult(int fileIndex, const PackageInfoPtr &record, RepoShell::ErrorCode &result);
    void fileDone(int index);

    RepoShell &m_shell;
    RepreproSteps m_steps;
    OldPoolFiles m_oldFiles;
    PackageSigner m_signer;
    std::unique_ptr<SignerRecords> m_records;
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
    AddBatches m_batches;
    QSet<QString> m_knownNames;
    QStringList m_paths;
    QString m_component;
    QThreadPool m_readers;
    QVector<QFuture<Prefetched>> m_reads;
    int m_nextRead = 0;
};
