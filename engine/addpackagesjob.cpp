#include "engine/addpackagesjob.h"

#include "engine/dependsparser.h"
#include "engine/engineconstants.h"
#include "engine/gpgkeys.h"
#include "engine/jobframe.h"
#include "engine/signprocess.h"
#include "engine/validation.h"

#include <KAr>
#include <KArchiveDirectory>
#include <KArchiveFile>
#include <KCompressionDevice>
#include <KTar>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

namespace {

// Inclusions gathered into one reprepro run at most.
constexpr int batchLimit = 100;

const QString exportNever = QStringLiteral("--export=never");
const QString skippingInclusion = QStringLiteral("Skipping inclusion");
const QString noPriority = QStringLiteral("No priority given for");
const QString debSuffix = QStringLiteral("deb");
const QString udebSuffix = QStringLiteral("udeb");

bool isPackageSuffix(const QString &suffix)
{
    return suffix == debSuffix || suffix == udebSuffix;
}

// A Debian section (the part after a "/"): a word that cannot be read as an option.
bool isSection(const QString &section)
{
    static const QRegularExpression expression(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9+._-]*$"));
    return expression.match(section).hasMatch();
}

// The name reprepro gives a package file in the pool: name_version_architecture.suffix, version without
// epoch.
QString poolFileName(const QString &name, const QString &version, const QString &architecture,
                     const QString &type)
{
    const int colon = version.indexOf(QLatin1Char(':'));
    return QStringLiteral("%1_%2_%3.%4")
        .arg(name, colon >= 0 ? version.mid(colon + 1) : version, architecture, type);
}

QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

bool sameContent(const QString &left, const QString &right)
{
    if (QFileInfo(left).size() != QFileInfo(right).size()) {
        return false;
    }
    const QByteArray leftHash = sha256(left);
    return !leftHash.isEmpty() && leftHash == sha256(right);
}

QStringList words(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

const KArchiveFile *fileEntry(const KArchiveDirectory *directory, const QString &name)
{
    const KArchiveEntry *entry = directory ? directory->entry(name) : nullptr;
    return entry && entry->isFile() ? static_cast<const KArchiveFile *>(entry) : nullptr;
}

// The control file of a package, read without starting dpkg; empty when it cannot be read that way (an
// unusual compression, a damaged archive), so that dpkg is asked and speaks for itself.
QByteArray controlFileOf(const QString &path)
{
    KAr ar(path);
    if (!ar.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    const KArchiveFile *binary = fileEntry(ar.directory(), QStringLiteral("debian-binary"));
    if (!binary || !binary->data().startsWith("2.")) {
        return QByteArray();
    }
    const struct
    {
        const char *name;
        KCompressionDevice::CompressionType type;
    } kinds[] = {{"control.tar.xz", KCompressionDevice::Xz},
                 {"control.tar.gz", KCompressionDevice::GZip},
                 {"control.tar.zst", KCompressionDevice::Zstd},
                 {"control.tar", KCompressionDevice::None}};
    for (const auto &kind : kinds) {
        const KArchiveFile *member = fileEntry(ar.directory(), QLatin1String(kind.name));
        if (!member) {
            continue;
        }
        QByteArray compressed = member->data();
        QBuffer buffer(&compressed);
        KCompressionDevice device(&buffer, false, kind.type);
        KTar tar(&device);
        if (!tar.open(QIODevice::ReadOnly)) {
            return QByteArray();
        }
        const KArchiveDirectory *root = tar.directory();
        const KArchiveFile *control = fileEntry(root, QStringLiteral("control"));
        if (!control) {
            control = fileEntry(root, QStringLiteral("./control"));
        }
        return control ? control->data() : QByteArray();
    }
    return QByteArray();
}

} // namespace

AddPackagesJob::AddPackagesJob(RepoShell &shell)
    : m_shell(shell)
{
    // The control data of the files is read ahead of the inclusions, several files at a time.
    m_readers.setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
}

AddPackagesJob::~AddPackagesJob()
{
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
    m_frame = &frame;
    m_rules = RULE_ASK;
    m_singlePackage = files.size() == 1;
    m_component = component;
    m_addedCount = 0;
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
        m_pendingKeys.clear();
        m_pendingUnits = 0;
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

void AddPackagesJob::addFile(int index, bool sign, const QString &keyId)
{
    FileState &state = m_files[index];
    const QString path = m_paths.at(index);
    state.shownName = QFileInfo(path).fileName();
    const QString suffix = QFileInfo(path).suffix();
    auto refuse = [&](const QString &detail) {
        emit m_shell.critical(RepoShell::tr("Error adding package!"), detail, RepoShell::CRITICAL);
        state.results = {RepoShell::ERROR};
        fileDone(index);
    };
    if (!isPackageSuffix(suffix)) {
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
    if (record->architecture == QLatin1String("all")) {
        architectures = words(m_shell.m_repoInfo.architectures);
        for (const QString &architecture : qAsConst(architectures)) {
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
    state.source.poolName = poolFileName(record->name, record->version, record->architecture, suffix);
    state.source.hasSignature = read.hasSignature;
    state.source.sign = sign;
    state.source.keyId = keyId;
    state.results = QVector<int>(architectures.size(), pendingResult);
    state.looping = true;
    m_replacedTogether.clear();
    m_failedTogether.clear();
    m_decidedArchitectures.clear();

    for (int slot = 0; slot < architectures.size(); ++slot) {
        PackageInfoPtr copy = PackageInfoPtr::create(*record);
        copy->architecture = architectures.at(slot);
        // The signer entry belongs to the component, architecture and name the copy goes to.
        copy->keyInfo = RepoShell::readKeyInfo(m_shell.m_packagesConfPath, copy);
        copy->isSigned = !copy->keyInfo.isEmpty();
        const QString key = unitKey(copy->component, copy->architecture, copy->name);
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
        if (!signedRepository() && !isPending(copy) && findExisting(copy) < 0) {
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
        handleResult(index, copy, result);
        state.results[slot] = result;
        m_decidedArchitectures.insert(copy->architecture);
    }
    state.looping = false;
    m_decidedArchitectures.clear();
    if (state.pending == 0) {
        fileDone(index);
    }
    if (m_pendingUnits >= batchLimit) {
        flushBatches();
    }
}

AddPackagesJob::Prefetched AddPackagesJob::prefetched(int index)
{
    // Far enough ahead that the readers keep going while a batch is in reprepro.
    const int window = batchLimit + m_readers.maxThreadCount() * 2;
    while (m_nextRead < m_paths.size() && m_nextRead <= index + window) {
        const int next = m_nextRead++;
        const QString path = m_paths.at(next);
        if (!isPackageSuffix(QFileInfo(path).suffix())) {
            continue;
        }
        RepoShell *shell = &m_shell;
        const QString component = m_component;
        m_reads[next] = QtConcurrent::run(&m_readers, [shell, path, component] {
            Prefetched read;
            read.debError = checkDebFile(path, &read.hasSignature);
            if (read.debError.isEmpty()) {
                read.record = readControl(*shell, path, component);
            }
            if (!read.record) {
                // dpkg reads what the fast reader could not, and names what is wrong with a broken file.
                const PackageInfoPtr record = shell->readPackageInfo(path, component, QString());
                if (read.debError.isEmpty()) {
                    read.record = record;
                } else if (!record->error.isEmpty()) {
                    read.debError = record->error;
                }
            }
            return read;
        });
    }
    return m_reads[index].result();
}

void AddPackagesJob::handleResult(int fileIndex, const PackageInfoPtr &record, RepoShell::ErrorCode &result)
{
    if (result == RepoShell::PACKAGE_EXISTS_NEW_VERSION || result == RepoShell::PACKAGE_EXISTS_OLD_VERSION ||
        result == RepoShell::PACKAGE_EXISTS) {
        if (!needReplace(result, &m_rules, record, m_singlePackage)) {
            return;
        }
        result = addUnit(m_files[fileIndex].source, record, true);
    }
    if (result == RepoShell::PACKAGE_GPGERROR) {
        const QString text =
            RepoShell::tr("Package is added, but unsigned. Do you want to remove it?") +
            QStringLiteral("\n\n") +
            RepoShell::tr("Signing the index files of the repository failed, so they were not "
                          "exported:\n%1")
                .arg(m_lastExportError.trimmed());
        // After a stop nothing is asked: the inclusion is kept.
        if (m_shell.ask(RepoShell::tr("Package is unsigned"), text, false)) {
            if (removePackage(record->name, record->component, record->architecture)) {
                emit m_shell.packageRemoved(record);
            }
        }
    }
}

void AddPackagesJob::fileDone(int index)
{
    FileState &state = m_files[index];
    if (state.finished) {
        return;
    }
    state.finished = true;
    m_frame->itemDone();
    if (!state.results.isEmpty() && state.results.last() == RepoShell::SUCCESS) {
        if (++m_addedCount == 1) {
            m_frame->setRange(m_files.size());
        }
    }
    discardSource(state.source);
}

QString AddPackagesJob::unitKey(const QString &component, const QString &architecture, const QString &name)
{
    return component + QLatin1Char('|') + architecture + QLatin1Char('|') + name;
}

bool AddPackagesJob::isPending(const PackageInfoPtr &record) const
{
    return m_pendingKeys.contains(unitKey(record->component, record->architecture, record->name));
}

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
    const QString type = m_files[fileIndex].source.type;
    Batch *batch = nullptr;
    for (Batch &candidate : m_batches) {
        if (candidate.component == record->component && candidate.architecture == record->architecture &&
            candidate.section == record->section && candidate.type == type) {
            batch = &candidate;
            break;
        }
    }
    if (!batch) {
        m_batches.append(Batch{record->component, record->architecture, record->section, type, {}});
        batch = &m_batches.last();
    }
    batch->units.append(Unit{fileIndex, slot, record});
    ++m_pendingUnits;
    ++m_files[fileIndex].pending;
    m_pendingKeys.insert(unitKey(record->component, record->architecture, record->name));
}

void AddPackagesJob::flushBatches()
{
    if (m_batches.isEmpty()) {
        return;
    }
    QVector<Batch> batches;
    batches.swap(m_batches);
    m_pendingKeys.clear();
    for (const Batch &batch : qAsConst(batches)) {
        includeBatch(batch);
    }
}

void AddPackagesJob::includeBatch(const Batch &batch)
{
    const QString codename = m_shell.m_repoInfo.codename;
    QStringList arguments = {exportNever,
                             QStringLiteral("-C"),
                             batch.component,
                             QStringLiteral("-A"),
                             batch.architecture,
                             QStringLiteral("-S"),
                             batch.section,
                             QStringLiteral("include") + batch.type,
                             codename};
    for (const Unit &unit : batch.units) {
        const Source &source = m_files[unit.fileIndex].source;
        arguments.append(source.sign ? source.signedCopy : source.path);
    }
    const int code = m_shell.runReprepro(arguments);
    m_changed = true;
    const QString error = m_shell.m_lastError;
    if (code == 0 && !error.contains(skippingInclusion) && !error.contains(noPriority)) {
        for (const Unit &unit : batch.units) {
            finishInclusion(m_files[unit.fileIndex].source, unit.record, false);
            settleUnit(unit, RepoShell::SUCCESS);
        }
        return;
    }

    // Some files did not go in. reprepro says which it skipped; the database says which are there now.
    QSet<QString> skipped;
    static const QRegularExpression skippedName(QStringLiteral("Skipping inclusion of '([^']+)'"));
    QRegularExpressionMatchIterator it = skippedName.globalMatch(error);
    while (it.hasNext()) {
        skipped.insert(it.next().captured(1));
    }
    QStringList alternatives;
    for (const Unit &unit : batch.units) {
        alternatives.append(QStringLiteral("Package (== %1)").arg(unit.record->name));
    }
    const QString formula =
        QStringLiteral("$Component (== %1), $Architecture (== %2), (%3)")
            .arg(batch.component, batch.architecture, alternatives.join(QStringLiteral(" | ")));
    const bool listed =
        m_shell.runReprepro({QStringLiteral("-T"), batch.type, QStringLiteral("--list-format"),
                             QStringLiteral("${package}|${version}\\n"), QStringLiteral("listfilter"),
                             codename, formula}) == 0;
    QSet<QString> present;
    if (listed) {
        const QStringList lines = m_shell.m_lastOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        present = QSet<QString>(lines.begin(), lines.end());
    }
    for (const Unit &unit : batch.units) {
        Source &source = m_files[unit.fileIndex].source;
        const PackageInfoPtr &record = unit.record;
        if (!skipped.contains(record->name) &&
            present.contains(record->name + QLatin1Char('|') + record->version)) {
            finishInclusion(source, record, false);
            settleUnit(unit, RepoShell::SUCCESS);
        } else {
            // On its own, with the priority retry and reprepro's own message for this file.
            settleUnit(unit, includeNew(source, record, false));
        }
    }
}

void AddPackagesJob::settleUnit(const Unit &unit, RepoShell::ErrorCode result)
{
    handleResult(unit.fileIndex, unit.record, result);
    FileState &state = m_files[unit.fileIndex];
    state.results[unit.slot] = result;
    --m_pendingUnits;
    if (--state.pending == 0 && !state.looping) {
        fileDone(unit.fileIndex);
    }
}

// ---------------------------------------------------------------------------------------------------------
// One package

RepoShell::ErrorCode AddPackagesJob::addPackage(const QString &filePath, const PackageInfoPtr &package,
                                                bool forced, bool sign, const QString &keyId)
{
    if (!package) {
        return RepoShell::ERROR;
    }
    Source source;
    source.path = QFileInfo(filePath).absoluteFilePath();
    source.type = QFileInfo(source.path).suffix();
    QString problem;
    if (!isPackageSuffix(source.type)) {
        problem =
            RepoShell::tr("%1 is not a package file: only files whose names end in .deb or .udeb are added.")
                .arg(source.path);
    } else {
        problem = checkDebFile(source.path, &source.hasSignature);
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
    source.poolName = poolFileName(control->name, control->version, control->architecture, source.type);
    source.sign = sign;
    source.keyId = keyId;
    const RepoShell::ErrorCode result = addUnit(source, package, forced);
    discardSource(source);
    return result;
}

RepoShell::ErrorCode AddPackagesJob::addUnit(Source &source, const PackageInfoPtr &record, bool forced)
{
    if (!record) {
        return RepoShell::ERROR;
    }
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
        if (m_shell.compareVersions(present, QStringLiteral("="), record->version)) {
            return RepoShell::PACKAGE_EXISTS;
        }
        if (m_shell.compareVersions(present, QStringLiteral(">"), record->version)) {
            return RepoShell::PACKAGE_EXISTS_NEW_VERSION;
        }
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

RepoShell::ErrorCode AddPackagesJob::includeNew(Source &source, const PackageInfoPtr &record, bool replacing)
{
    QString error;
    const QString file = source.sign ? source.signedCopy : source.path;
    RepoShell::ErrorCode result = includeFile(file, source.type, record->component, record->architecture,
                                              record->section, QString(), &error);
    if (result == RepoShell::PACKAGE_EXISTS_NEW_VERSION) {
        // reprepro holds another version than the one the engine knew of.
        if (replacing) {
            emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(record->name), error,
                                  RepoShell::CRITICAL);
        }
        return result;
    }
    if (result != RepoShell::SUCCESS) {
        emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(record->name), error,
                              RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
    result = exportAfterInclusion();
    finishInclusion(source, record, replacing);
    return result;
}

RepoShell::ErrorCode AddPackagesJob::replaceUnit(Source &source, const PackageInfoPtr &record, int foundIndex)
{
    const QString name = record->name;
    const QString component = record->component;
    const QString architecture = record->architecture;
    QString error;
    QList<Entry> entries;
    if (!queryEntries(name, component, source.type, &entries, &error)) {
        emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(name), error,
                              RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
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
        RepoShell::ErrorCode result =
            includeFile(file, source.type, component, architecture, record->section, QString(), &error);
        if (result != RepoShell::SUCCESS) {
            emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(name), error,
                                  RepoShell::CRITICAL);
            return result == RepoShell::PACKAGE_EXISTS_NEW_VERSION ? result : RepoShell::ERROR;
        }
        result = exportAfterInclusion();
        dropRecords(name, component, architecture);
        finishInclusion(source, record, true);
        return result;
    }

    // The same, a lower or an incomparable version: the old entry has to go before the new file can go in.
    QList<Entry> sharing;
    for (const Entry &entry : qAsConst(entries)) {
        if (entry.fileKey == old->fileKey) {
            sharing.append(entry);
        }
    }
    const QString oldPool = m_shell.m_repoPath + QLatin1Char('/') + old->fileKey;
    if (sharing.size() > 1 && QFileInfo(old->fileKey).fileName() == source.poolName &&
        !sameContent(file, oldPool)) {
        return replaceShared(source, record, *old, sharing);
    }
    const QString backup = copyToWork(oldPool, &error);
    if (backup.isEmpty()) {
        return keepAsideFailed(name, error);
    }
    if (!removeEntry(name, component, architecture, source.type, &error)) {
        QFile::remove(backup);
        emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(name), error,
                              RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
    RepoShell::ErrorCode result =
        includeFile(file, source.type, component, architecture, record->section, QString(), &error);
    if (result != RepoShell::SUCCESS) {
        QString restoreError;
        QString detail = error;
        if (restoreEntry(backup, name, source.type, component, *old, &restoreError)) {
            detail += QLatin1Char('\n') +
                      RepoShell::tr("The package %1 %2 that was there before is in the repository again.")
                          .arg(name, old->version);
        } else {
            detail += QLatin1Char('\n') + keepBackup(backup, name, old->version, restoreError);
        }
        QFile::remove(backup);
        emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(name), detail,
                              RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
    QFile::remove(backup);
    result = exportAfterInclusion();
    dropRecords(name, component, architecture);
    finishInclusion(source, record, true);
    return result;
}

RepoShell::ErrorCode AddPackagesJob::replaceShared(Source &source, const PackageInfoPtr &record,
                                                   const Entry &old, const QList<Entry> &sharing)
{
    const QString name = record->name;
    const QString component = record->component;
    QStringList architectures;
    for (const Entry &entry : sharing) {
        architectures.append(entry.architecture);
    }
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
    const QString backup = copyToWork(oldPool, &error);
    if (backup.isEmpty()) {
        return keepAsideFailed(name, error);
    }
    const QString file = source.sign ? source.signedCopy : source.path;
    QList<Entry> removed;
    QStringList included;
    QString failure;
    for (const Entry &entry : sharing) {
        if (!removeEntry(name, component, entry.architecture, source.type, &error)) {
            failure = error;
            break;
        }
        removed.append(entry);
    }
    if (failure.isEmpty()) {
        for (const Entry &entry : sharing) {
            if (includeFile(file, source.type, component, entry.architecture, record->section, QString(),
                            &error) != RepoShell::SUCCESS) {
                failure = error;
                break;
            }
            included.append(entry.architecture);
        }
    }
    if (!failure.isEmpty()) {
        // Back to the old file for every architecture.
        QString restoreErrors;
        for (const QString &architecture : qAsConst(included)) {
            QString ignored;
            removeEntry(name, component, architecture, source.type, &ignored);
        }
        for (const Entry &entry : qAsConst(removed)) {
            QString restoreError;
            if (!restoreEntry(backup, name, source.type, component, entry, &restoreError)) {
                restoreErrors += restoreError;
            }
        }
        QString detail =
            RepoShell::tr("The architectures %1 share one pool file of %2 %3; the new file could not "
                          "be put in for all of them.")
                .arg(architectures.join(QStringLiteral(", ")), name, old.version) +
            QLatin1Char('\n') + failure;
        if (!restoreErrors.isEmpty()) {
            detail += QLatin1Char('\n') + keepBackup(backup, name, old.version, restoreErrors);
        }
        QFile::remove(backup);
        for (const QString &architecture : qAsConst(architectures)) {
            if (architecture != record->architecture) {
                m_failedTogether.insert(unitKey(component, architecture, name));
            }
        }
        emit m_shell.critical(RepoShell::tr("Error adding package %1!").arg(name), detail,
                              RepoShell::CRITICAL);
        return RepoShell::ERROR;
    }
    QFile::remove(backup);
    const RepoShell::ErrorCode result = exportAfterInclusion();
    for (const Entry &entry : sharing) {
        PackageInfoPtr copy = record;
        if (entry.architecture != record->architecture) {
            copy = PackageInfoPtr::create(*record);
            copy->architecture = entry.architecture;
            copy->keyInfo = RepoShell::readKeyInfo(m_shell.m_packagesConfPath, copy);
            copy->isSigned = !copy->keyInfo.isEmpty();
            m_replacedTogether.insert(unitKey(component, entry.architecture, name));
        }
        dropRecords(name, component, entry.architecture);
        finishInclusion(source, copy, true);
    }
    return result;
}

QString AddPackagesJob::keepBackup(const QString &backup, const QString &name, const QString &version,
                                   const QString &reason)
{
    // The old package could not be put back: its file is kept beside the repository's configuration.
    const QString kept =
        QStringLiteral("%1/conf/kept-%2").arg(m_shell.m_repoPath, QFileInfo(backup).fileName());
    QFile::remove(kept);
    const bool copied = QFile::copy(backup, kept);
    return RepoShell::tr("The package %1 %2 that was there before could not be put back: %3\n%4")
        .arg(name, version, reason,
             copied ? RepoShell::tr("Its file is kept as %1.").arg(kept)
                    : RepoShell::tr("Its file could not be kept either."));
}

RepoShell::ErrorCode AddPackagesJob::includeFile(const QString &file, const QString &type,
                                                 const QString &component, const QString &architecture,
                                                 const QString &section, const QString &priority,
                                                 QString *error)
{
    QStringList arguments = {exportNever};
    if (!priority.isEmpty()) {
        arguments << QStringLiteral("-P") << priority;
    }
    arguments << QStringLiteral("-C") << component << QStringLiteral("-A") << architecture
              << QStringLiteral("-S") << section << QStringLiteral("include") + type
              << m_shell.m_repoInfo.codename << file;
    int code = m_shell.runReprepro(arguments);
    if (code != 0 && m_shell.m_lastError.contains(noPriority)) {
        // A package without a Priority field goes in as optional.
        code = m_shell.runReprepro(QStringList{QStringLiteral("-P"), QStringLiteral("optional")} + arguments);
    }
    const QString message = m_shell.m_lastError;
    if (code == 0) {
        m_changed = true;
        if (message.contains(skippingInclusion)) {
            *error = message;
            return RepoShell::PACKAGE_EXISTS_NEW_VERSION;
        }
        return RepoShell::SUCCESS;
    }
    *error = message.trimmed().isEmpty() ? RepoShell::tr("reprepro ended with the exit code %1.").arg(code)
                                         : message;
    return RepoShell::ERROR;
}

bool AddPackagesJob::removeEntry(const QString &name, const QString &component, const QString &architecture,
                                 const QString &type, QString *error)
{
    const int code = m_shell.runReprepro({exportNever, QStringLiteral("-C"), component, QStringLiteral("-A"),
                                          architecture, QStringLiteral("-T"), type, QStringLiteral("remove"),
                                          m_shell.m_repoInfo.codename, name});
    if (code == 0) {
        m_changed = true;
        return true;
    }
    *error = m_shell.m_lastError;
    return false;
}

bool AddPackagesJob::restoreEntry(const QString &backup, const QString &name, const QString &type,
                                  const QString &component, const Entry &old, QString *error)
{
    Q_UNUSED(name)
    const QString section = isSection(old.section) ? old.section : QStringLiteral("misc");
    const QString priority = isSection(old.priority) ? old.priority : QString();
    return includeFile(backup, type, component, old.architecture, section, priority, error) ==
           RepoShell::SUCCESS;
}

bool AddPackagesJob::queryEntries(const QString &name, const QString &component, const QString &type,
                                  QList<Entry> *entries, QString *error)
{
    const int code = m_shell.runReprepro(
        {QStringLiteral("-T"), type, QStringLiteral("--list-format"),
         QStringLiteral("${$architecture}|${version}|${section}|${priority}|${$filekey}\\n"),
         QStringLiteral("listfilter"), m_shell.m_repoInfo.codename,
         QStringLiteral("Package (== %1), $Component (== %2)").arg(name, component)});
    if (code != 0) {
        *error = m_shell.m_lastError;
        return false;
    }
    const QStringList lines = m_shell.m_lastOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char('|'));
        if (parts.size() != 5 || parts.at(4).isEmpty() || parts.at(4).contains(QStringLiteral(".."))) {
            continue;
        }
        entries->append(Entry{parts.at(0), parts.at(1), parts.at(2), parts.at(3), parts.at(4)});
    }
    return true;
}

RepoShell::ErrorCode AddPackagesJob::exportAfterInclusion()
{
    if (!signedRepository() || runExport()) {
        return RepoShell::SUCCESS;
    }
    return RepoShell::PACKAGE_GPGERROR;
}

bool AddPackagesJob::runExport()
{
    if (m_shell.m_repoPath.isEmpty()) {
        return true;
    }
    const int code = m_shell.runReprepro({QStringLiteral("export"), m_shell.m_repoInfo.codename});
    if (code == 0) {
        m_changed = false;
        m_lastExportError.clear();
        return true;
    }
    m_lastExportError = m_shell.m_lastError.trimmed().isEmpty()
                            ? RepoShell::tr("reprepro ended with the exit code %1.").arg(code)
                            : m_shell.m_lastError;
    return false;
}

bool AddPackagesJob::exportIndexes()
{
    if (!m_changed || runExport()) {
        return true;
    }
    const QString text =
        m_lastExportError.contains(EngineConstants::gpgmeError)
            ? RepoShell::tr("The index files of the repository could not be signed, so they were "
                            "not exported!")
            : RepoShell::tr("The index files of the repository could not be exported!");
    emit m_shell.critical(text, m_lastExportError, RepoShell::CRITICAL);
    // Reported once; a later change tries again.
    m_changed = false;
    return false;
}

void AddPackagesJob::finishInclusion(const Source &source, const PackageInfoPtr &record, bool replaced)
{
    if (m_shell.jobSettings().checkDependsOnAdd) {
        m_shell.checkPackageDepends(record);
    }
    const QString &conf = m_shell.m_packagesConfPath;
    if (source.sign) {
        // Signing always records the new signer.
        record->keyInfo = signerEntry(source.keyId);
        record->isSigned = !record->keyInfo.isEmpty();
        RepoShell::saveKeyInfo(conf, record);
    } else if (source.hasSignature && record->isSigned) {
        // A signed file keeps the signer the repository knew for this package.
        RepoShell::saveKeyInfo(conf, record);
    } else {
        // An unsigned file is never shown as signed.
        if (record->isSigned || !RepoShell::readKeyInfo(conf, record).isEmpty()) {
            RepoShell::removeKeyInfo(conf, record);
        }
        record->isSigned = false;
        record->keyInfo.clear();
    }
    m_shell.m_packages.append(record);
    m_knownNames.insert(record->name);
    if (replaced) {
        emit m_shell.packageChanged(record);
    } else {
        emit m_shell.packageAdded(record);
    }
}

void AddPackagesJob::dropRecords(const QString &name, const QString &component, const QString &architecture)
{
    PackageInfoPtr probe = PackageInfoPtr::create();
    probe->name = name;
    probe->component = component;
    probe->architecture = architecture;
    for (int index = m_shell.findPackage(probe); index >= 0; index = m_shell.findPackage(probe)) {
        m_shell.m_packages.removeAt(index);
    }
}

bool AddPackagesJob::ensureSigned(Source &source, const QString &name)
{
    if (!source.signedCopy.isEmpty()) {
        return true;
    }
    if (source.signFailed) {
        return false;
    }
    QString copy;
    if (signPackage(source.path, name, source.keyId, &copy) != RepoShell::SUCCESS) {
        source.signFailed = true;
        return false;
    }
    source.signedCopy = copy;
    source.workDir = QFileInfo(copy).absolutePath();
    source.hasSignature = true;
    return true;
}

int AddPackagesJob::signPackage(const QString &filePath, const QString &name, const QString &keyId,
                                QString *signedCopy)
{
    const QString directory = newWorkDirectory();
    QString detail;
    bool signedOk = false;
    if (directory.isEmpty()) {
        detail = RepoShell::tr("The engine's working directory %1 is not usable.").arg(m_shell.tempDir());
    } else {
        const QString target = directory + QLatin1Char('/') + QFileInfo(filePath).fileName();
        signedOk = m_shell.m_signProcess->sign(QFileInfo(filePath).absoluteFilePath(), target, keyId);
        detail = m_shell.m_signProcess->output();
        if (signedOk) {
            bool hasSignature = false;
            const QString problem = checkDebFile(target, &hasSignature);
            if (!problem.isEmpty() || !hasSignature) {
                signedOk = false;
                detail +=
                    problem.isEmpty() ? RepoShell::tr("The signed copy carries no signature.") : problem;
            } else {
                *signedCopy = target;
            }
        }
        if (!signedOk) {
            QDir(directory).removeRecursively();
        }
    }
    if (!signedOk) {
        emit m_shell.critical(RepoShell::tr("Failed to sign package %1!").arg(name), detail,
                              RepoShell::CRITICAL);
        return RepoShell::PACKAGE_UNSIGNED;
    }
    return RepoShell::SUCCESS;
}

bool AddPackagesJob::needReplace(RepoShell::ErrorCode code, PackageReplacementRules *rules,
                                 const PackageInfoPtr &package, bool singlePackage)
{
    if (!rules) {
        return false;
    }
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
        return value & (RULE_REPLACE | RULE_PREFER_HIGHER);
    case RepoShell::PACKAGE_EXISTS_NEW_VERSION:
        return value & (RULE_REPLACE | RULE_PREFER_LOWER);
    case RepoShell::PACKAGE_EXISTS:
        return (value & RULE_REPLACE) || value == RULE_ALWAYS_REPLACE;
    default:
        return false;
    }
}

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

QStringList AddPackagesJob::removeArguments(const QString &component, const QString &architecture)
{
    QStringList arguments = {exportNever};
    if (!component.isEmpty()) {
        arguments << QStringLiteral("-C") << component;
    }
    if (!architecture.isEmpty() && architecture != QLatin1String("all")) {
        arguments << QStringLiteral("-A") << architecture;
    }
    return arguments;
}

bool AddPackagesJob::removePackage(const QString &name, const QString &component, const QString &architecture)
{
    const QString invalid = removalRefusal(name, component, architecture);
    if (!invalid.isEmpty()) {
        emit m_shell.critical(RepoShell::tr("Error removing package %1!").arg(name), invalid,
                              RepoShell::CRITICAL);
        return false;
    }
    const int code =
        m_shell.runReprepro(removeArguments(component, architecture) +
                            QStringList{QStringLiteral("remove"), m_shell.m_repoInfo.codename, name});
    if (code != 0) {
        emit m_shell.critical(RepoShell::tr("Error removing package %1!").arg(name),
                              m_shell.m_lastError.trimmed().isEmpty()
                                  ? RepoShell::tr("reprepro ended with the exit code %1.").arg(code)
                                  : m_shell.m_lastError,
                              RepoShell::CRITICAL);
        return false;
    }
    forgetPackage(name, component, architecture);
    return true;
}

void AddPackagesJob::forgetPackage(const QString &name, const QString &component, const QString &architecture)
{
    m_changed = true;
    PackageInfoPtr probe = PackageInfoPtr::create();
    probe->name = name;
    probe->component = component;
    probe->architecture = architecture;
    RepoShell::removeKeyInfo(m_shell.m_packagesConfPath, probe);
    const int index = m_shell.findPackage(probe);
    if (index >= 0) {
        m_shell.m_packages.removeAt(index);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Helpers

QString AddPackagesJob::newWorkDirectory()
{
    // Without the engine's own directory there is no private place for the copies.
    if (!m_shell.hasWorkingDirectory()) {
        return QString();
    }
    if (!m_work) {
        m_work = std::make_unique<QTemporaryDir>(m_shell.tempDir() + QStringLiteral("work-XXXXXX"));
    }
    if (!m_work->isValid()) {
        return QString();
    }
    const QString path = m_work->path() + QLatin1Char('/') + QString::number(++m_workCount);
    return QDir().mkdir(path) ? path : QString();
}

void AddPackagesJob::keepWorkFiles()
{
    if (m_work) {
        m_work->setAutoRemove(false);
    }
}

RepoShell::ErrorCode AddPackagesJob::keepAsideFailed(const QString &name, const QString &error)
{
    emit m_shell.critical(
        RepoShell::tr("Error adding package %1!").arg(name),
        RepoShell::tr("The file of the package in the repository could not be kept aside, so "
                      "it was not replaced: %1")
            .arg(error),
        RepoShell::CRITICAL);
    return RepoShell::ERROR;
}

QString AddPackagesJob::copyToWork(const QString &file, QString *error)
{
    const QString directory = newWorkDirectory();
    if (directory.isEmpty()) {
        *error = RepoShell::tr("The engine's working directory %1 is not usable.").arg(m_shell.tempDir());
        return QString();
    }
    const QString target = directory + QLatin1Char('/') + QFileInfo(file).fileName();
    QFile source(file);
    if (!source.copy(target)) {
        *error = RepoShell::tr("%1 cannot be copied: %2").arg(file, source.errorString());
        QDir(directory).removeRecursively();
        return QString();
    }
    return target;
}

void AddPackagesJob::discardSource(Source &source)
{
    if (!source.workDir.isEmpty()) {
        QDir(source.workDir).removeRecursively();
        source.workDir.clear();
    }
    source.signedCopy.clear();
}

bool AddPackagesJob::signedRepository()
{
    if (m_signedRepository < 0) {
        bool signs = false;
        QFile file(RepoShell::distributionsPath(m_shell.m_repoPath));
        if (!m_shell.m_repoPath.isEmpty() && file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            signs = !RepoShell::controlField(EngineConstants::signWithKey, lines).isEmpty();
        }
        m_signedRepository = signs ? 1 : 0;
    }
    return m_signedRepository == 1;
}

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
    if (!isSection(record->section)) {
        return RepoShell::tr("Invalid section of %1: \"%2\"").arg(record->name, record->section);
    }
    return QString();
}

QString AddPackagesJob::signerEntry(const QString &keyId) const
{
    const QString entry = findFirstMatching(m_shell.m_gpgKeys, keyId);
    if (!entry.isEmpty() || keyId.isEmpty()) {
        return entry;
    }
    // A key the engine's list does not hold (made after the list was read): named by its id.
    return QStringLiteral("%1 [%2]").arg(keyId, keyId.right(8));
}

PackageInfoPtr AddPackagesJob::readControl(const RepoShell &shell, const QString &path,
                                           const QString &component)
{
    using namespace EngineConstants;
    const QByteArray control = controlFileOf(path);
    if (control.isEmpty()) {
        return PackageInfoPtr();
    }
    // The same reading as of dpkg's "-I" output, whose control lines are these lines.
    const QStringList lines = QString::fromLocal8Bit(control).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    PackageInfoPtr info = PackageInfoPtr::create();
    info->name = RepoShell::controlField(packageField, lines);
    info->version = RepoShell::controlField(versionField, lines);
    info->maintainer = RepoShell::controlField(maintainerField, lines);
    info->description = RepoShell::controlField(descriptionField, lines);
    info->architecture = RepoShell::controlField(architectureField, lines);
    info->dependsStatus = DEPENDS_UNDEFINED;
    const QString section = RepoShell::controlField(sectionField, lines);
    const int slash = section.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        info->component = section.left(slash);
        info->section = section.mid(slash + 1);
    } else {
        info->section = section;
    }
    if (info->component.isEmpty()) {
        info->component = QStringLiteral("main");
    }
    if (info->section.isEmpty()) {
        info->section = QStringLiteral("misc");
    }
    DependsParser::parseDepends(RepoShell::controlField(dependsField, lines), info->dependMap);
    if (!component.isEmpty()) {
        info->component = component;
    }
    info->keyInfo = RepoShell::readKeyInfo(shell.m_packagesConfPath, info);
    info->isSigned = !info->keyInfo.isEmpty();
    return info;
}

QString AddPackagesJob::checkDebFile(const QString &path, bool *hasOriginSignature)
{
    if (hasOriginSignature) {
        *hasOriginSignature = false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return RepoShell::tr("%1 cannot be read: %2").arg(path, file.errorString());
    }
    const qint64 size = file.size();
    if (file.read(8) != QByteArray("!<arch>\n", 8)) {
        return RepoShell::tr("%1 is not a Debian package (it is no ar archive).").arg(path);
    }
    QStringList members;
    qint64 offset = 8;
    while (offset < size) {
        QByteArray header;
        if (file.seek(offset)) {
            header = file.read(60);
        }
        if (header.size() != 60 || header.mid(58, 2) != QByteArray("`\n", 2)) {
            return RepoShell::tr("%1 is damaged or cut short (no member header at byte %2).")
                .arg(path)
                .arg(offset);
        }
        QString name = QString::fromLatin1(header.left(16)).trimmed();
        if (name.endsWith(QLatin1Char('/'))) {
            name.chop(1);
        }
        bool ok = false;
        const qint64 memberSize = header.mid(48, 10).trimmed().toLongLong(&ok);
        if (!ok || memberSize < 0) {
            return RepoShell::tr("%1 is damaged (bad size of the member %2).").arg(path, name);
        }
        const qint64 end = offset + 60 + memberSize;
        if (end > size) {
            return RepoShell::tr("%1 is cut short: its member %2 needs %3 bytes more than the file holds.")
                .arg(path, name)
                .arg(end - size);
        }
        members.append(name);
        offset = end + (memberSize & 1);
    }
    bool control = false;
    bool data = false;
    for (const QString &member : qAsConst(members)) {
        control = control || member.startsWith(QLatin1String("control.tar"));
        data = data || member.startsWith(QLatin1String("data.tar"));
    }
    if (members.isEmpty() || members.first() != QLatin1String("debian-binary") || !control || !data) {
        return RepoShell::tr("%1 is not a complete Debian package (its parts are: %2).")
            .arg(path, members.join(QStringLiteral(", ")));
    }
    if (hasOriginSignature) {
        *hasOriginSignature = members.contains(QStringLiteral("_gpgorigin"));
    }
    return QString();
}
