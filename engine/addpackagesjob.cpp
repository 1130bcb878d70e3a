/*
 * Puts package files into the repository through reprepro and keeps the package list and the
 * signer records in step with it. run() takes the files in order while reader threads parse the
 * next ones. A new package waits in m_batches and goes in with others; one that may already be
 * there first flushes the batches and then passes addUnit() alone, where versions are compared.
 * Successful inclusions end in finishInclusion(), and a file is finished once all its
 * architectures have a result.
 */
#include "engine/addpackagesjob.h"

#include "engine/jobframe.h"
#include "engine/validation.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent>

namespace {

// Doubled blanks do no harm: "amd64  i386" gives two words, and an empty text gives an empty list.
QStringList words(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

AddPackagesJob::AddPackagesJob(RepoShell &shell)
    : m_shell(shell)
    , m_steps(shell)
    , m_oldFiles(shell, m_steps)
    , m_signer(shell, m_oldFiles)
{
    // The control data of the files is read ahead of the inclusions, several files at a time.
    m_readers.setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
}

AddPackagesJob::~AddPackagesJob()
{
    // Reads not yet begun are dropped and running ones awaited before anything else, because they
    // hold a plain pointer to the shell.
    m_readers.clear();
    m_readers.waitForDone();
    for (FileState &state : m_files) {
        discardSource(state.source);
    }
    exportIndexes();
}

// ---------------------------------------------------------------------------------------------------------
// The add job

int AddPackagesJob::run(const QStringList &files, const QString &component, bool sign, const QString &keyId)
{
    JobFrame frame(&m_shell,
                   files.size() == 1 ? RepoShell::tr("Adding package") : RepoShell::tr("Adding packages"));
    // The frame lives on this stack, so the pointer is reset before run() returns. While it is
    // set, findExisting() relies on m_knownNames.
    m_frame = &frame;
    // A lasting answer such as "prefer the higher version" holds for one run; the next run asks
    // again.
    m_rules = RULE_ASK;
    m_singlePackage = files.size() == 1;
    m_component = component;
    m_addedCount = 0;
    // m_files, m_paths and m_reads share one index, the position of the file in the argument list.
    // The batches refer to files by that index as well, so these lists must not be reordered or
    // resized during the run.
    m_files = QVector<FileState>(files.size());
    m_paths.clear();
    for (const QString &file : files) {
        // A relative path (a command-line argument, say) is taken from the current directory.
        m_paths.append(QFileInfo(file).absoluteFilePath());
    }
    m_reads = QVector<QFuture<Prefetched>>(files.size());
    m_nextRead = 0;
    m_knownNames.clear();
    for (const PackageInfoPtr &package : qAsConst(m_shell.m_packages)) {
        m_knownNames.insert(package->name);
    }

    bool stopped = false;
    if (!files.isEmpty() && m_shell.m_repoPath.isEmpty()) {
        emit m_shell.critical(RepoShell::tr("Error adding package!"), RepoShell::tr("No repository is open."),
                              RepoShell::CRITICAL);
    } else {
        for (int i = 0; i < m_paths.size(); ++i) {
            if (frame.stopRequested()) {
                stopped = true;
                break;
            }
            addFile(i, sign, keyId);
        }
    }
    if (stopped) {
        // Files still waiting for their inclusion are not added: the job goes no further after a stop.
        m_batches.clear();
    } else {
        flushBatches();
    }
    // No reader may outlive the job: the next job may change what they read.
    m_readers.clear();
    m_readers.waitForDone();
    exportIndexes();

    QStringList names;
    for (FileState &state : m_files) {
        discardSource(state.source);
        // A file counts as added when the result in its last slot is SUCCESS. One whose units were
        // dropped with the batches after a stop is not finished and stays out of the list.
        if (state.finished && !state.results.isEmpty() && state.results.last() == RepoShell::SUCCESS) {
            names.append(state.shownName);
        }
    }
    m_frame = nullptr;
    const QString joined = names.join(QStringLiteral(", "));
    if (stopped) {
        return frame.end(JOB_GENERAL,
                         RepoShell::tr("Operation stopped. %1 of %n package(s) added: %2", nullptr,
                                       m_shell.processedCount())
                             .arg(QString::number(names.size()), joined),
                         RepoShell::CANCEL);
    }
    return frame.end(JOB_GENERAL, RepoShell::tr("%n package(s) added: %1", nullptr, names.size()).arg(joined),
                     RepoShell::SUCCESS);
}

// Takes one file from its checks to a result for each target architecture. A refused file ends at
// once with a single ERROR. Otherwise each architecture has a slot, which is queued, decided at
// once, or already settled by an earlier slot that replaced a shared pool file.
void AddPackagesJob::addFile(int index, bool sign, const QString &keyId)
{
    FileState &state = m_files[index];
    const QString path = m_paths.at(index);
    state.shownName = QFileInfo(path).fileName();
    const QString suffix = QFileInfo(path).suffix();
    // The one ERROR result gives fileDone() something to judge, and calling it keeps the progress
    // right for files that never reach reprepro.
    auto refuse = [&](const QString &detail) {
        emit m_shell.critical(RepoShell::tr("Error adding package!"), detail, RepoShell::CRITICAL);
        state.results = {RepoShell::ERROR};
        fileDone(index);
    };
    // This test has to come before prefetched(), which starts no read for other suffixes and so
    // would have no result to wait for.
    if (!DebFile::isPackageSuffix(suffix)) {
        refuse(
            RepoShell::tr("%1 is not a package file: only files whose names end in .deb or .udeb are added.")
                .arg(path));
        return;
    }
    const Prefetched read = prefetched(index);
    if (!read.debError.isEmpty()) {
        refuse(read.debError);
        return;
    }
    const PackageInfoPtr record = read.record;
    if (!record->error.isEmpty()) {
        refuse(record->error);
        return;
    }
    const QString invalid = validationError(record);
    if (!invalid.isEmpty()) {
        refuse(QStringLiteral("%1: %2").arg(path, invalid));
        return;
    }
    QStringList architectures;
    // A package for "all" is entered under each architecture of the repository: with "amd64 i386"
    // the file gets two slots.
    if (record->architecture == QLatin1String("all")) {
        architectures = words(m_shell.m_repoInfo.architectures);
        for (const QString &architecture : qAsConst(architectures)) {
            // Queued copies do not pass through addUnit() and its checks, so the names taken from
            // the repository are checked here.
            if (!Validation::isArchiveWord(architecture)) {
                refuse(
                    RepoShell::tr("The repository names an invalid architecture: \"%1\"").arg(architecture));
                return;
            }
        }
        if (architectures.isEmpty()) {
            refuse(RepoShell::tr("The repository names no architecture for %1.").arg(path));
            return;
        }
    } else {
        architectures.append(record->architecture);
    }
    if (!m_component.isEmpty()) {
        record->component = m_component;
    }

    state.source.path = path;
    state.source.type = suffix;
    state.source.poolName =
        DebFile::poolFileName(record->name, record->version, record->architecture, suffix);
    state.source.hasSignature = read.hasSignature;
    state.source.sign = sign;
    state.source.keyId = keyId;
    state.results = QVector<int>(architectures.size(), pendingResult);
    // While this is set, settleUnit() leaves finishing the file to this method. A flush inside the
    // loop can bring the pending count to 0 while later architectures are still undecided;
    // finishing then would discard the source they need.
    state.looping = true;
    // replaceShared() decides several architectures in one go. These sets carry its outcome to the
    // later slots of the same file, and what earlier slots decided back to it, so they start empty
    // for each file.
    m_replacedTogether.clear();
    m_failedTogether.clear();
    m_decidedArchitectures.clear();

    for (int slot = 0; slot < architectures.size(); ++slot) {
        // Each architecture needs a record of its own: the record itself goes into the package
        // list later, and its signer fields can differ from one architecture to the next.
        PackageInfoPtr copy = PackageInfoPtr::create(*record);
        copy->architecture = architectures.at(slot);
        // The signer entry belongs to the component, architecture and name the copy goes to.
        copy->keyInfo = records().read(*copy);
        copy->isSigned = !copy->keyInfo.isEmpty();
        const QString key = unitKey(copy->component, copy->architecture, copy->name);
        // remove() both answers and forgets, so an entry settles one slot only.
        if (m_replacedTogether.remove(key)) {
            // Replaced together with an earlier architecture that shares its pool file.
            state.results[slot] = RepoShell::SUCCESS;
            continue;
        }
        if (m_failedTogether.remove(key)) {
            // Its shared pool file could not be replaced for an earlier architecture (reported there).
            state.results[slot] = RepoShell::ERROR;
            continue;
        }
        // Only a package with nothing to compare against may wait. If foo 1.0 and foo 1.1 are
        // added together, foo 1.0 is pending when foo 1.1 arrives; the queue is flushed first, so
        // that foo 1.1 is compared with a version that is really in the list.
        if (!m_steps.signedRepository() && !m_batches.isPending(copy) && findExisting(copy) < 0) {
            // Signing comes first because queueUnit() takes the file name from the source at once.
            if (sign && !ensureSigned(state.source, copy->name)) {
                state.results[slot] = RepoShell::PACKAGE_UNSIGNED;
            } else {
                queueUnit(index, slot, copy);
            }
            m_decidedArchitectures.insert(copy->architecture);
            continue;
        }
        // Something is there already (or the indexes are signed): the earlier files go in first, then this
        // one on its own, with the comparison and the questions.
        flushBatches();
        RepoShell::ErrorCode result = addUnit(state.source, copy, false);
        // The result is passed by reference: after a question, the replacement's outcome takes the
        // place of the "exists" code before it is stored.
        handleResult(index, copy, result);
        state.results[slot] = result;
        m_decidedArchitectures.insert(copy->architecture);
    }
    state.looping = false;
    m_decidedArchitectures.clear();
    // Nothing of this file waits any more. Otherwise the last settleUnit() finishes it.
    if (state.pending == 0) {
        fileDone(index);
    }
    // The count covers all batches and is tested once per file. With 99 units waiting, a file for
    // two architectures makes 101, but they go to different batches, so no batch grows beyond 100.
    if (m_batches.full()) {
        flushBatches();
    }
}

// Starts the reads that are due and then blocks until the one for this file is done. Results are
// taken in list order, whichever reader finishes first.
AddPackagesJob::Prefetched AddPackagesJob::prefetched(int index)
{
    // Far enough ahead that the readers keep going while a batch is in reprepro.
    const int window = AddBatches::limit + m_readers.maxThreadCount() * 2;
    // With 8 threads the window is 100 + 16 = 116, so the call for file 0 starts files 0 to 116
    // and the next call adds just one. m_nextRead only moves forward, so no file is read twice.
    while (m_nextRead < m_paths.size() && m_nextRead <= index + window) {
        const int next = m_nextRead++;
        const QString path = m_paths.at(next);
        if (!DebFile::isPackageSuffix(QFileInfo(path).suffix())) {
            continue;
        }
        RepoShell *shell = &m_shell;
        // Path and component are copied into the task, since it runs in another thread while the
        // job goes on.
        const QString component = m_component;
        m_reads[next] = QtConcurrent::run(&m_readers, [shell, path, component] {
            Prefetched read;
            read.debError = DebFile::check(path, &read.hasSignature);
            if (read.debError.isEmpty()) {
                read.record = DebFile::readControl(*shell, path, component, false);
            }
            if (!read.record) {
                // dpkg reads what the fast reader could not, and names what is wrong with a broken file.
                const PackageInfoPtr record = shell->readPackageInfo(path, component, QString());
                if (read.debError.isEmpty()) {
                    read.record = record;
                } else if (!record->error.isEmpty()) {
                    // dpkg's message takes the place of the checker's. If dpkg has no complaint,
                    // the checker's error stands and the file is still refused.
                    read.debError = record->error;
                }
            }
            return read;
        });
    }
    return m_reads[index].result();
}

// Brings a first outcome to its final one, writing it back through the reference. It serves both
// ways in: files added on their own and units from a batch.
void AddPackagesJob::handleResult(int fileIndex, const PackageInfoPtr &record, RepoShell::ErrorCode &result)
{
    if (result == RepoShell::PACKAGE_EXISTS_NEW_VERSION || result == RepoShell::PACKAGE_EXISTS_OLD_VERSION ||
        result == RepoShell::PACKAGE_EXISTS) {
        if (!needReplace(result, &m_rules, record, m_singlePackage)) {
            // The "exists" code stays in the result, so a kept package is not counted as a
            // success.
            return;
        }
        // Forcing skips the version comparison, which would otherwise give the same answer again.
        result = addUnit(m_files[fileIndex].source, record, true);
    }
    // Tested after the replacement because a forced addUnit() also returns what the export
    // answered. The code stays as it is even if the package is then removed.
    if (result == RepoShell::PACKAGE_GPGERROR) {
        const QString text =
            RepoShell::tr("Package is added, but unsigned. Do you want to remove it?") +
            QStringLiteral("\n\n") +
            RepoShell::tr("Signing the index files of the repository failed, so they were not "
                          "exported:\n%1")
                .arg(m_steps.lastExportError().trimmed());
        // After a stop nothing is asked: the inclusion is kept.
        if (m_shell.ask(RepoShell::tr("Package is unsigned"), text, false)) {
            if (removePackage(record->name, record->component, record->architecture)) {
                emit m_shell.packageRemoved(record);
            }
        }
    }
}

// Closes a file once: progress, count of successes, then its source. It may run only when no unit
// still needs the file, which is why both callers check the pending count after inclusions were
// queued.
void AddPackagesJob::fileDone(int index)
{
    FileState &state = m_files[index];
    if (state.finished) {
        return;
    }
    state.finished = true;
    m_frame->itemDone();
    if (!state.results.isEmpty() && state.results.last() == RepoShell::SUCCESS) {
        // The progress range is set once, at the first file that succeeds.
        if (++m_addedCount == 1) {
            m_frame->setRange(m_files.size());
        }
    }
    discardSource(state.source);
}

// Returns an index into the shell's package list, or -1. The index is good only until that list
// changes. Outside run() the name set is not kept up to date, so the list itself is searched.
int AddPackagesJob::findExisting(const PackageInfoPtr &record) const
{
    // The add job keeps the names of the repository's packages at hand, so that a new package costs no walk
    // through the whole list.
    if (m_frame && !m_knownNames.contains(record->name)) {
        return -1;
    }
    return m_shell.findPackage(record);
}

void AddPackagesJob::queueUnit(int fileIndex, int slot, const PackageInfoPtr &record)
{
    const Source &source = m_files[fileIndex].source;
    m_batches.queue(AddBatches::Unit{fileIndex, slot, record, source.file()}, source.type);
    // Each increment is matched by one decrement in settleUnit(); a missing one would leave the
    // file unfinished.
    ++m_files[fileIndex].pending;
}

// Does nothing when no batch waits, so callers need not test for that.
void AddPackagesJob::flushBatches()
{
    const QVector<AddBatches::Batch> batches = m_batches.take();
    for (const AddBatches::Batch &batch : batches) {
        includeBatch(batch);
    }
}

void AddPackagesJob::includeBatch(const AddBatches::Batch &batch)
{
    QStringList files;
    QList<PackageInfoPtr> records;
    // files, records and the answers in `included` all follow the order of the units: entry i in
    // each speaks of the same inclusion.
    for (const AddBatches::Unit &unit : batch.units) {
        files.append(unit.file);
        records.append(unit.record);
    }
    const QVector<bool> included = m_steps.includeTogether(batch.component, batch.architecture, batch.section,
                                                           batch.type, files, records);
    for (int i = 0; i < batch.units.size(); ++i) {
        const AddBatches::Unit &unit = batch.units.at(i);
        Source &source = m_files[unit.fileIndex].source;
        // One refused file does not hold back the others: if 1 of 100 is not included, 99 are
        // finished here and that one is tried alone. includeNew() does its own finishing, so
        // finishInclusion() is called only on this branch.
        if (included.at(i)) {
            finishInclusion(source, unit.record, false);
            settleUnit(unit, RepoShell::SUCCESS);
        } else {
            // On its own, with the priority retry and reprepro's own message for this file.
            settleUnit(unit, includeNew(source, unit.record, false));
        }
    }
}

void AddPackagesJob::settleUnit(const AddBatches::Unit &unit, RepoShell::ErrorCode result)
{
    // This comes before the result is stored because it may ask, replace and change the result.
    // Until then the unit stays pending, so its source is still there for the replacement.
    handleResult(unit.fileIndex, unit.record, result);
    FileState &state = m_files[unit.fileIndex];
    state.results[unit.slot] = result;
    m_batches.unitSettled();
    if (--state.pending == 0 && !state.looping) {
        fileDone(unit.fileIndex);
    }
}

// ---------------------------------------------------------------------------------------------------------
// One package

RepoShell::ErrorCode AddPackagesJob::addPackage(const QString &filePath, const PackageInfoPtr &package,
                                                bool forced, bool sign, const QString &keyId)
{
    // Handles one file without the queue or the questions of run(): the file is checked and read
    // here, while component and architecture come from the caller's record.
    if (!package) {
        return RepoShell::ERROR;
    }
    Source source;
    source.path = QFileInfo(filePath).absoluteFilePath();
    source.type = QFileInfo(source.path).suffix();
    QString problem;
    if (!DebFile::isPackageSuffix(source.type)) {
        problem =
            RepoShell::tr("%1 is not a package file: only files whose names end in .deb or .udeb are added.")
                .arg(source.path);
    } else {
        problem = DebFile::check(source.path, &source.hasSignature);
    }
    PackageInfoPtr control;
    if (problem.isEmpty()) {
        // The pool name comes from the file's own control data (its architecture may be "all").
        control = m_shell.readPackageInfo(source.path, QString(), QString());
        problem = control->error;
    }
    if (!problem.isEmpty()) {
        emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(package->name), problem,
                              RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
    source.poolName =
        DebFile::poolFileName(control->name, control->version, control->architecture, source.type);
    source.sign = sign;
    source.keyId = keyId;
    // No question is asked about an existing package. The "exists" code goes back to the caller,
    // who can call again with `forced` set.
    const RepoShell::ErrorCode result = addUnit(source, package, forced);
    discardSource(source);
    return result;
}

// Adds one file under one architecture. The checks and the version comparison come first and
// signing after them, so a package that is kept costs no signature and the repository is untouched
// when signing fails.
RepoShell::ErrorCode AddPackagesJob::addUnit(Source &source, const PackageInfoPtr &record, bool forced)
{
    if (!record) {
        return RepoShell::ERROR;
    }
    // reprepro is given a concrete architecture here; addFile() has already spread "all" over
    // those of the repository.
    if (record->architecture == QLatin1String("all")) {
        emit m_shell.critical(
            RepoShell::tr("Cannot added package %1 with architecture all!").arg(source.path), QString(),
            RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
    const QString invalid = validationError(record);
    if (!invalid.isEmpty()) {
        emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(record->name), invalid,
                              RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
    const int found = findExisting(record);
    if (found >= 0 && !forced) {
        const QString present = m_shell.m_packages.at(found)->version;
        // Equality has to be tested first. dpkg's ">" includes equal versions, so the same version
        // would otherwise be reported as PACKAGE_EXISTS_NEW_VERSION.
        if (m_shell.compareVersions(present, QStringLiteral("="), record->version)) {
            return RepoShell::PACKAGE_EXISTS;
        }
        if (m_shell.compareVersions(present, QStringLiteral(">"), record->version)) {
            return RepoShell::PACKAGE_EXISTS_NEW_VERSION;
        }
        // The codes describe the version that is present: 1.0 in the repository and 1.1 in the
        // file give PACKAGE_EXISTS_OLD_VERSION.
        if (m_shell.compareVersions(present, QStringLiteral("<"), record->version)) {
            return RepoShell::PACKAGE_EXISTS_OLD_VERSION;
        }
        // dpkg could not compare them: the package is replaced without a question.
        forced = true;
    }
    if (source.sign && !ensureSigned(source, record->name)) {
        return RepoShell::PACKAGE_UNSIGNED;
    }
    if (forced) {
        return replaceUnit(source, record, found);
    }
    return includeNew(source, record, false);
}

// Includes a file without removing anything first. `replacing` says that the package was known
// before: it selects the signal sent at the end, and it has a version conflict reported here.
RepoShell::ErrorCode AddPackagesJob::includeNew(Source &source, const PackageInfoPtr &record, bool replacing)
{
    QString error;
    const QString file = source.sign ? source.signedCopy : source.path;
    RepoShell::ErrorCode result = m_steps.includeFile(
        file, source.type, record->component, record->architecture, record->section, QString(), &error);
    if (result == RepoShell::PACKAGE_EXISTS_NEW_VERSION) {
        // reprepro holds another version than the one the engine knew of.
        if (replacing) {
            emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(record->name), error,
                                  RepoShell::CRITICAL);
        }
        // When not replacing, the conflict goes back without a message, because handleResult()
        // turns this code into a question.
        return result;
    }
    if (result != RepoShell::SUCCESS) {
        emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(record->name), error,
                              RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
    result = m_steps.exportAfterInclusion();
    // The package is in, whatever the export answered, so the list and the signer records have to
    // follow before the result is returned.
    finishInclusion(source, record, replacing);
    return result;
}

// Replaces what reprepro holds, in one of three ways: a newer version goes in over the old one;
// any other version needs the old entry removed first, with a copy to fall back on; a pool file
// shared by several architectures is handed to replaceShared().
RepoShell::ErrorCode AddPackagesJob::replaceUnit(Source &source, const PackageInfoPtr &record, int foundIndex)
{
    const QString name = record->name;
    const QString component = record->component;
    const QString architecture = record->architecture;
    QString error;
    QList<Entry> entries;
    // reprepro is asked for its own entries because the shell's list may be out of date.
    if (!m_steps.queryEntries(name, component, source.type, &entries, &error)) {
        emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(name), error,
                              RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
    // This points into `entries`, which must stay unchanged for as long as it is used.
    const Entry *old = nullptr;
    for (const Entry &entry : qAsConst(entries)) {
        if (entry.architecture == architecture) {
            old = &entry;
            break;
        }
    }
    if (!old) {
        // The repository holds no such package (the record was out of date): a plain inclusion.
        dropRecords(name, component, architecture);
        return includeNew(source, record, foundIndex >= 0);
    }
    // Up to here nothing has changed; after a stop nothing will.
    if (m_shell.stopRequested()) {
        return RepoShell::CANCEL;
    }
    const QString file = source.sign ? source.signedCopy : source.path;
    // "gt": dpkg reads ">" as the old spelling of ">=".
    if (m_shell.compareVersions(record->version, QStringLiteral("gt"), old->version)) {
        // A newer version replaces the old one inside reprepro; the old one stays until the new one is in.
        RepoShell::ErrorCode result = m_steps.includeFile(file, source.type, component, architecture,
                                                          record->section, QString(), &error);
        if (result != RepoShell::SUCCESS) {
            emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(name), error,
                                  RepoShell::CRITICAL);
            return result == RepoShell::PACKAGE_EXISTS_NEW_VERSION ? result : RepoShell::ERROR;
        }
        result = m_steps.exportAfterInclusion();
        // The old record goes before finishInclusion() appends the new one; the other way round,
        // the new one would be dropped as well.
        dropRecords(name, component, architecture);
        finishInclusion(source, record, true);
        return result;
    }

    // The same, a lower or an incomparable version: the old entry has to go before the new file can go in.
    QList<Entry> sharing;
    // An "all" package entered for amd64 and i386 has two entries with one file key. The old entry
    // matches itself, so a size above 1 means that another architecture uses the file too.
    for (const Entry &entry : qAsConst(entries)) {
        if (entry.fileKey == old->fileKey) {
            sharing.append(entry);
        }
    }
    const QString oldPool = m_shell.m_repoPath + QLatin1Char('/') + old->fileKey;
    // All three conditions are needed. The pool cannot hold two different files under one name, so
    // the other architectures stand in the way only if the new file takes the same name with other
    // content. In the remaining cases this architecture can be replaced alone.
    if (sharing.size() > 1 && QFileInfo(old->fileKey).fileName() == source.poolName &&
        !DebFile::sameContent(file, oldPool)) {
        return replaceShared(source, record, *old, sharing);
    }
    // The copy is made before the removal, since reprepro can delete a pool file once its last
    // entry is gone.
    const QString backup = m_oldFiles.copyToWork(oldPool, &error);
    if (backup.isEmpty()) {
        return m_oldFiles.keepAsideFailed(name, error);
    }
    if (!m_steps.removeEntry(name, component, architecture, source.type, &error)) {
        // The old entry was not removed, so the copy has nothing to restore.
        QFile::remove(backup);
        emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(name), error,
                              RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
    RepoShell::ErrorCode result =
        m_steps.includeFile(file, source.type, component, architecture, record->section, QString(), &error);
    if (result != RepoShell::SUCCESS) {
        QString restoreError;
        QString detail = error;
        // The message gets a second line on either path, so the user learns whether the old
        // package is back or where matters stand after a failed restore.
        if (m_oldFiles.restoreEntry(backup, source.type, component, *old, &restoreError)) {
            detail += QLatin1Char('\n') +
                      RepoShell::tr("The package %1 %2 that was there before is in the repository again.")
                          .arg(name, old->version);
        } else {
            detail += QLatin1Char('\n') + m_oldFiles.keepBackup(backup, name, old->version, restoreError);
        }
        QFile::remove(backup);
        emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(name), detail,
                              RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
    QFile::remove(backup);
    result = m_steps.exportAfterInclusion();
    dropRecords(name, component, architecture);
    finishInclusion(source, record, true);
    return result;
}

// Exchanges one pool file for all architectures that use it, or for none. The outcome for the
// other architectures is left in m_replacedTogether or m_failedTogether, where addFile() finds it
// when it reaches their slots.
RepoShell::ErrorCode AddPackagesJob::replaceShared(Source &source, const PackageInfoPtr &record,
                                                   const Entry &old, const QList<Entry> &sharing)
{
    const QString name = record->name;
    const QString component = record->component;
    QStringList architectures;
    for (const Entry &entry : sharing) {
        architectures.append(entry.architecture);
    }
    // Checked before anything changes. If the user kept the package for amd64 and then chose to
    // replace it for i386, going on would undo the first answer.
    for (const QString &architecture : qAsConst(architectures)) {
        if (architecture != record->architecture && m_decidedArchitectures.contains(architecture)) {
            emit m_shell.critical(
                RepoShell::tr("Error adding package %1!").arg(name),
                RepoShell::tr(
                    "The architectures %1 share one pool file of %2 %3. It can only be replaced for all "
                    "of them together, and it was kept for %4.")
                    .arg(architectures.join(QStringLiteral(", ")), name, old.version, architecture),
                RepoShell::CRITICAL);
            return RepoShell::ERROR;
        }
    }
    QString error;
    const QString oldPool = m_shell.m_repoPath + QLatin1Char('/') + old.fileKey;
    const QString backup = m_oldFiles.copyToWork(oldPool, &error);
    if (backup.isEmpty()) {
        return m_oldFiles.keepAsideFailed(name, error);
    }
    const QString file = source.sign ? source.signedCopy : source.path;
    // These two lists record how far the exchange got, which is what the way back depends on.
    QList<Entry> removed;
    QStringList included;
    QString failure;
    // All entries are removed before the first inclusion: the pool name is free for other content
    // only when no entry refers to it any more.
    for (const Entry &entry : sharing) {
        if (!m_steps.removeEntry(name, component, entry.architecture, source.type, &error)) {
            failure = error;
            break;
        }
        removed.append(entry);
    }
    if (failure.isEmpty()) {
        for (const Entry &entry : sharing) {
            if (m_steps.includeFile(file, source.type, component, entry.architecture, record->section,
                                    QString(), &error) != RepoShell::SUCCESS) {
                failure = error;
                break;
            }
            included.append(entry.architecture);
        }
    }
    if (!failure.isEmpty()) {
        // Back to the old file for every architecture.
        QString restoreErrors;
        // The new file has to leave every architecture it reached before the old one can return
        // under the same name.
        for (const QString &architecture : qAsConst(included)) {
            QString ignored;
            m_steps.removeEntry(name, component, architecture, source.type, &ignored);
        }
        // Only entries really removed are restored. If the second of three removals failed, just
        // the first is put back.
        for (const Entry &entry : qAsConst(removed)) {
            QString restoreError;
            if (!m_oldFiles.restoreEntry(backup, source.type, component, entry, &restoreError)) {
                restoreErrors += restoreError;
            }
        }
        QString detail =
            RepoShell::tr("The architectures %1 share one pool file of %2 %3; the new file could not "
                          "be put in for all of them.")
                .arg(architectures.join(QStringLiteral(", ")), name, old.version) +
            QLatin1Char('\n') + failure;
        if (!restoreErrors.isEmpty()) {
            detail += QLatin1Char('\n') + m_oldFiles.keepBackup(backup, name, old.version, restoreErrors);
        }
        QFile::remove(backup);
        for (const QString &architecture : qAsConst(architectures)) {
            if (architecture != record->architecture) {
                // Without this mark, addFile() would try the same exchange again for each
                // remaining architecture and report the same failure each time.
                m_failedTogether.insert(unitKey(component, architecture, name));
            }
        }
        emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(name), detail,
                              RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
    QFile::remove(backup);
    // One export serves all the architectures exchanged above.
    const RepoShell::ErrorCode result = m_steps.exportAfterInclusion();
    for (const Entry &entry : sharing) {
        PackageInfoPtr copy = record;
        // The caller's record is used for its own architecture. The others get copies with their
        // own signer entry, and their keys are marked so that their slots count as done.
        if (entry.architecture != record->architecture) {
            copy = PackageInfoPtr::create(*record);
            copy->architecture = entry.architecture;
            copy->keyInfo = records().read(*copy);
            copy->isSigned = !copy->keyInfo.isEmpty();
            m_replacedTogether.insert(unitKey(component, entry.architecture, name));
        }
        dropRecords(name, component, entry.architecture);
        finishInclusion(source, copy, true);
    }
    return result;
}

// Brings the engine's data into line once the file is in reprepro: signer record, package list,
// signal. When a package is replaced, its old record must already be dropped, because this only
// appends.
void AddPackagesJob::finishInclusion(const Source &source, const PackageInfoPtr &record, bool replaced)
{
    if (m_shell.jobSettings().checkDependsOnAdd) {
        m_shell.checkPackageDepends(record);
    }
    SignerRecords &signers = records();
    if (source.sign) {
        // Signing always records the new signer.
        record->keyInfo = m_signer.signerEntry(source.keyId);
        record->isSigned = !record->keyInfo.isEmpty();
        signers.save(*record);
    } else if (source.hasSignature && record->isSigned) {
        // A signed file keeps the signer the repository knew for this package.
        signers.save(*record);
    } else {
        // An unsigned file is never shown as signed.
        signers.remove(*record);
        record->isSigned = false;
        record->keyInfo.clear();
    }
    m_shell.m_packages.append(record);
    m_knownNames.insert(record->name);
    if (replaced) {
        // The signal comes last, so a receiver already finds the record in the list with its
        // signer fields settled.
        emit m_shell.packageChanged(record);
    } else {
        emit m_shell.packageAdded(record);
    }
}

// Takes every matching record out of the package list. The signer records are left alone, since
// finishInclusion() decides about them from the new file.
void AddPackagesJob::dropRecords(const QString &name, const QString &component, const QString &architecture)
{
    PackageInfoPtr probe = PackageInfoPtr::create();
    probe->name = name;
    probe->component = component;
    probe->architecture = architecture;
    // The search is repeated after each removal because the indexes shift, and it also catches
    // duplicates.
    for (int index = m_shell.findPackage(probe); index >= 0; index = m_shell.findPackage(probe)) {
        m_shell.m_packages.removeAt(index);
    }
}

// Decides whether an existing package is replaced, asking where no lasting rule applies. The
// answer is written back through `rules`, so a lasting one also covers the packages that follow.
bool AddPackagesJob::needReplace(RepoShell::ErrorCode code, PackageReplacementRules *rules,
                                 const PackageInfoPtr &package, bool singlePackage)
{
    if (!rules) {
        return false;
    }
    // Keep and replace are answers for one package and lead to a new question for the next. The
    // lasting rules have none of these bits and skip the question.
    if (*rules & (RULE_ASK | RULE_KEEP | RULE_REPLACE)) {
        // After a stop nothing is asked and nothing replaced.
        if (m_shell.stopRequested()) {
            return false;
        }
        // Without an answer the package stays.
        *rules = RULE_KEEP;
        m_shell.askReplacement(code, rules, package, singlePackage);
    }
    const int value = *rules;
    switch (code) {
    case RepoShell::PACKAGE_EXISTS_OLD_VERSION:
        // With 1.0 in the repository and 1.1 in the file, preferring the higher version replaces;
        // preferring the lower one keeps 1.0.
        return value & (RULE_REPLACE | RULE_PREFER_HIGHER);
    case RepoShell::PACKAGE_EXISTS_NEW_VERSION:
        return value & (RULE_REPLACE | RULE_PREFER_LOWER);
    case RepoShell::PACKAGE_EXISTS:
        // Equal versions are neither higher nor lower, so the two preferences do not settle this
        // case; it takes a rule that says replace.
        return (value & RULE_REPLACE) || value == RULE_ALWAYS_REPLACE;
    default:
        return false;
    }
}

// Returns the reason for refusing a removal, or an empty text when it may go ahead. An empty
// component or architecture is let through, an invalid one is not; the name is always checked.
QString AddPackagesJob::removalRefusal(const QString &name, const QString &component,
                                       const QString &architecture) const
{
    if (!Validation::isPackageName(name)) {
        return RepoShell::tr("Invalid package name: \"%1\"").arg(name);
    }
    if (!component.isEmpty() && !Validation::isArchiveWord(component)) {
        return RepoShell::tr("Invalid component: \"%1\"").arg(component);
    }
    if (!architecture.isEmpty() && !Validation::isArchiveWord(architecture)) {
        return RepoShell::tr("Invalid architecture: \"%1\"").arg(architecture);
    }
    if (m_shell.m_repoPath.isEmpty() || !Validation::isArchiveWord(m_shell.m_repoInfo.codename)) {
        return RepoShell::tr("No repository is open.");
    }
    return QString();
}

bool AddPackagesJob::removePackage(const QString &name, const QString &component, const QString &architecture)
{
    const QString invalid = removalRefusal(name, component, architecture);
    if (!invalid.isEmpty()) {
        emit m_shell.critical(RepoShell::tr("Error removing package %1!").arg(name), invalid,
                              RepoShell::CRITICAL);
        return false;
    }
    QString error;
    // reprepro goes first. If it fails, the list and the signer records still describe what is in
    // the repository.
    if (!m_steps.removePackage(name, component, architecture, &error)) {
        emit m_shell.critical(RepoShell::tr("Error removing package %1!").arg(name), error,
                              RepoShell::CRITICAL);
        return false;
    }
    forgetPackage(name, component, architecture);
    return true;
}

// Updates the engine's data for a package that has left the repository; it does not remove
// anything from reprepro itself. A package missing from the list is no error: its signer entry is
// removed all the same.
void AddPackagesJob::forgetPackage(const QString &name, const QString &component, const QString &architecture)
{
    m_steps.markChanged();
    PackageInfoPtr probe = PackageInfoPtr::create();
    probe->name = name;
    probe->component = component;
    probe->architecture = architecture;
    records().remove(*probe);
    const int index = m_shell.findPackage(probe);
    if (index >= 0) {
        m_shell.m_packages.removeAt(index);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Helpers

SignerRecords &AddPackagesJob::records()
{
    // Created at first use and then kept, so all changes of the job gather in one object, and a
    // job that never asks for signers creates none.
    if (!m_records) {
        m_records = std::make_unique<SignerRecords>(m_shell.m_packagesConfPath, m_shell.tempDir());
    }
    return *m_records;
}

bool AddPackagesJob::finishWork()
{
    // Without a change nothing is written. A failed write is reported but does not stop the
    // export, and the return value speaks for the export alone.
    if (m_records && m_records->isChanged()) {
        QString error;
        if (!m_records->write(&error)) {
            emit m_shell.critical(RepoShell::tr("The signer records could not be written to %1!")
                                      .arg(m_shell.m_packagesConfPath),
                                  error, RepoShell::CRITICAL);
        }
    }
    return m_steps.exportIndexes();
}

// Returns the first problem found, or an empty text. The repository is checked before the record,
// so a repository that is not open is not blamed on the package. The record must not be null.
QString AddPackagesJob::validationError(const PackageInfoPtr &record) const
{
    if (m_shell.m_repoPath.isEmpty()) {
        return RepoShell::tr("No repository is open.");
    }
    if (!Validation::isArchiveWord(m_shell.m_repoInfo.codename)) {
        return RepoShell::tr("The repository names an invalid codename: \"%1\"")
            .arg(m_shell.m_repoInfo.codename);
    }
    if (!Validation::isPackageName(record->name)) {
        return RepoShell::tr("Invalid package name: \"%1\"").arg(record->name);
    }
    if (!Validation::isVersion(record->version)) {
        return RepoShell::tr("Invalid version of %1: \"%2\"").arg(record->name, record->version);
    }
    if (!Validation::isArchiveWord(record->architecture)) {
        return RepoShell::tr("Invalid architecture of %1: \"%2\"").arg(record->name, record->architecture);
    }
    if (!Validation::isArchiveWord(record->component)) {
        return RepoShell::tr("Invalid component of %1: \"%2\"").arg(record->name, record->component);
    }
    if (!DebFile::isSection(record->section)) {
        return RepoShell::tr("Invalid section of %1: \"%2\"").arg(record->name, record->section);
    }
    return QString();
}
