/*
 * Packs a repository directory or selected package files into a gzip-compressed tar and reports
 * the outcome through the shell. Both kinds of export keep one order: checkTargets looks at the
 * paths before anything is created, members are added with stop requests honoured between files or
 * packages, and closeArchive completes the file. A failure or stop after opening removes the
 * archive. With dependencies wanted, collectDependencies walks the repository's records through
 * localDependencies and findLocalPackageFor, which narrows the shell's shared look-up scope while
 * it asks, so these calls briefly change engine state.
 */
#include "engine/exportjob.h"

#include "engine/jobframe.h"
#include "engine/package.h"
#include "engine/reposhell.h"
#include "engine/validation.h"

#include <KTar>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QVector>

namespace {

// Resolves links even for a file that does not exist yet, by resolving its parent folder: with
// /srv/link pointing to /data, a new /srv/link/a.tgz becomes /data/a.tgz. When the parent is
// missing too, the cleaned absolute path is returned unresolved.
QString canonicalTarget(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty()) {
        return canonical;
    }
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return parent.isEmpty() ? info.absoluteFilePath()
                            : QDir::cleanPath(parent + QLatin1Char('/') + info.fileName());
}

// The added slash keeps "/srv/repo2/a" from counting as below "/srv/repo". The root needs its own
// case, because "/" plus a slash would be "//", which no cleaned path starts with. A directory is
// not below itself.
bool isBelow(const QString &path, const QString &directory)
{
    return directory == QLatin1String("/") ? path != directory
                                           : path.startsWith(directory + QLatin1Char('/'));
}

// One package of the walk over the dependency closure.
QString recordKey(const PackageInfoPtr &package)
{
    // The version is part of the key, so two versions of one package count as different records.
    // The arg call with several strings replaces in one pass, so a "%1" inside a value stays as it
    // is.
    return QStringLiteral("%1|%2|%3|%4")
        .arg(package->name, package->architecture, package->component, package->version);
}

// Restores the engine's dependency-check scope when the look-up is over.
class ScopeGuard
{
public:
    // The old scope is saved in the initialiser list, before the body overwrites the same integer
    // through the reference.
    ScopeGuard(int &scope, int temporary)
        : m_scope(scope)
        , m_saved(scope)
    {
        m_scope = temporary;
    }
    // Runs on every way out of the block, an exception included, so the narrowed scope cannot leak
    // into later checks.
    ~ScopeGuard() { m_scope = m_saved; }
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;

private:
    int &m_scope;
    int m_saved;
};

} // namespace

ExportJob::ExportJob(RepoShell &shell)
    : m_shell(shell)
{
}

QString ExportJob::fileName(const QString &path)
{
    static const QRegularExpression lastPart(QStringLiteral("([^\\/]+)$"));
    const QRegularExpressionMatch match = lastPart.match(path);
    return match.hasMatch() ? match.captured(1) : QString();
}

bool ExportJob::checkTargets(const QString &archivePath)
{
    const QString repoPath = m_shell.m_repoPath;
    if (repoPath.isEmpty() || !QFileInfo(repoPath).isDir()) {
        emit m_shell.critical(RepoShell::tr("Can't open repository dir"), QString(), RepoShell::CRITICAL);
        return false;
    }
    // An archive inside the repository would end up in the repository (and in its own export).
    const QString archive = canonicalTarget(archivePath);
    // Both sides are resolved before they are compared; otherwise a link leading into the
    // repository would hide that the archive lies inside it.
    const QString repository = canonicalTarget(repoPath);
    if (archive == repository || isBelow(archive, repository)) {
        emit m_shell.critical(
            RepoShell::tr("Can't create archive for export"),
            RepoShell::tr("The archive %1 lies inside the repository %2.").arg(archivePath, repoPath),
            RepoShell::CRITICAL);
        return false;
    }
    return true;
}

bool ExportJob::addFile(KTar &tar, const QString &file, const QString &name)
{
    if (tar.addLocalFile(file, name)) {
        return true;
    }
    emit m_shell.critical(RepoShell::tr("Can't add file %1 to the archive!").arg(file), tar.errorString(),
                          RepoShell::CRITICAL);
    return false;
}

bool ExportJob::addPackageFile(KTar &tar, const QString &file, const QString &name)
{
    // A missing file is left to addFile, which names the failure.
    const QFileInfo info(file);
    // QFileInfo follows links, so a link to a folder is refused here just like a folder. The
    // member name comes from the caller, so a resolved link still appears in the archive under the
    // link's own name.
    if (info.exists() && (!info.isFile() || !m_shell.isInRepository(file))) {
        emit m_shell.critical(RepoShell::tr("Can't add file %1 to the archive!").arg(file),
                              RepoShell::tr("%1 is not a file inside the repository %2.")
                                  .arg(info.canonicalFilePath(), m_shell.m_repoPath),
                              RepoShell::CRITICAL);
        return false;
    }
    // The file itself, not a link to it, goes into the archive.
    return addFile(tar, info.exists() ? info.canonicalFilePath() : file, name);
}

bool ExportJob::closeArchive(KTar &tar, const QString &archivePath)
{
    // KTar leaves out tar's end-of-archive marker, two zero blocks; without them an export with no member
    // would not even be a gzip file.
    const QByteArray endOfArchive(1024, '\0');
    // The marker must be written before close, while the archive's device is still open; a short
    // write counts as failure.
    const bool ended = tar.device() && tar.device()->write(endOfArchive) == endOfArchive.size();
    // close stands first in the condition so that it also runs when the marker could not be
    // written. The file is then finished before it is removed below.
    if (tar.close() && ended) {
        return true;
    }
    emit m_shell.critical(RepoShell::tr("Can't write archive %1!").arg(archivePath), tar.errorString(),
                          RepoShell::CRITICAL);
    QFile::remove(archivePath);
    return false;
}

void ExportJob::discardArchive(KTar &tar, const QString &archivePath)
{
    // Closing can still write pending data, so the removal has to come after it.
    tar.close();
    QFile::remove(archivePath);
}

int ExportJob::exportRepo(const QString &archivePath)
{
    JobFrame frame(&m_shell, RepoShell::tr("Exporting repository"));
    const QString notExported = RepoShell::tr("Repository is not exported");
    if (!checkTargets(archivePath)) {
        return frame.end(JOB_GENERAL, notExported, RepoShell::ERROR);
    }
    const QString repoPath = m_shell.m_repoPath;

    // Non-hidden regular files; hidden folders and linked folders are not entered.
    QStringList files;
    // The complete list is gathered before the archive is opened, which also gives the total for
    // the progress range.
    QDirIterator it(repoPath, {QStringLiteral("*")}, QDir::Files | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(it.next());
    }

    KTar tar(archivePath, QStringLiteral("application/x-gzip"));
    if (!tar.open(QIODevice::WriteOnly)) {
        emit m_shell.critical(RepoShell::tr("Can't create archive for export"), tar.errorString(),
                              RepoShell::CRITICAL);
        return frame.end(JOB_GENERAL, notExported, RepoShell::ERROR);
    }
    for (const QString &file : qAsConst(files)) {
        // Asked once before each file: a stop request during a large file takes effect when that
        // file has been added.
        if (frame.stopRequested()) {
            discardArchive(tar, archivePath);
            return frame.end(JOB_GENERAL, RepoShell::tr("Operation stopped. Repository not exported."),
                             RepoShell::CANCEL);
        }
        // Only the leading repository path goes: "/conf/distributions", "/pool/main/...".
        if (!addFile(tar, file, file.mid(repoPath.size()))) {
            discardArchive(tar, archivePath);
            return frame.end(JOB_GENERAL, notExported, RepoShell::ERROR);
        }
        frame.itemDone();
        // The range is set once, when the first file has been counted; an empty repository reaches
        // the end without setting it.
        if (m_shell.processedCount() == 1) {
            frame.setRange(files.size());
        }
    }
    if (!closeArchive(tar, archivePath)) {
        return frame.end(JOB_GENERAL, notExported, RepoShell::ERROR);
    }
    return frame.end(JOB_GENERAL, RepoShell::tr("Repository exported."), RepoShell::SUCCESS);
}

// A path stored in the record wins; only a record without one has its path worked out by the
// shell. The record must not be null.
QString ExportJob::packageFile(const PackageInfoPtr &package)
{
    if (!package->filePath.isEmpty()) {
        return package->filePath;
    }
    return m_shell.packageFilePath(package->name, package->component, package->architecture);
}

int ExportJob::exportPackages(const QString &archivePath, const QList<PackageInfoPtr> &packages,
                              bool withDepends)
{
    const bool one = packages.size() == 1;
    JobFrame frame(&m_shell, one ? RepoShell::tr("Exporting package") : RepoShell::tr("Exporting packages"));
    if (!checkTargets(archivePath)) {
        return frame.end(JOB_GENERAL, RepoShell::tr("Repository is not exported"), RepoShell::ERROR);
    }
    KTar tar(archivePath, QStringLiteral("application/x-gzip"));
    if (!tar.open(QIODevice::WriteOnly)) {
        emit m_shell.critical(RepoShell::tr("Can't create archive for export"), tar.errorString(),
                              RepoShell::CRITICAL);
        return frame.end(JOB_GENERAL, RepoShell::tr("Repository is not exported"), RepoShell::ERROR);
    }

    const QString notExported =
        one ? RepoShell::tr("Package is not exported") : RepoShell::tr("Packages are not exported");
    // Read once, so that all members of one archive follow the same folder scheme.
    const bool singleArchitecture = m_shell.isSingleArchitecture();
    for (const PackageInfoPtr &package : packages) {
        if (frame.stopRequested()) {
            discardArchive(tar, archivePath);
            return frame.end(JOB_GENERAL,
                             one ? RepoShell::tr("Operation stopped. Package not exported.")
                                 : RepoShell::tr("Operation stopped. Packages not exported."),
                             RepoShell::CANCEL);
        }
        // A null record is passed over without failing the export and without counting as done.
        if (!package) {
            continue;
        }
        // The architecture becomes a folder name in the archive: a plain word only.
        const QString folder = singleArchitecture ? QString() : package->architecture;
        if (!singleArchitecture && !Validation::isArchiveWord(folder)) {
            emit m_shell.critical(RepoShell::tr("Can't add package %1 to the archive!").arg(package->name),
                                  RepoShell::tr("Invalid architecture \"%1\".").arg(folder),
                                  RepoShell::CRITICAL);
            discardArchive(tar, archivePath);
            return frame.end(JOB_GENERAL, notExported, RepoShell::ERROR);
        }
        const QString file = packageFile(package);
        // With several architectures the member is named like "amd64/vim.deb"; with a single one
        // the folder is empty and the name becomes "/vim.deb".
        if (!addPackageFile(tar, file, QStringLiteral("%1/%2").arg(folder, fileName(file)))) {
            discardArchive(tar, archivePath);
            return frame.end(JOB_GENERAL, notExported, RepoShell::ERROR);
        }
        if (withDepends) {
            // Dependencies go into the folder of the package that needs them, whatever their own
            // architecture field says: an "all" package needed by an amd64 one lands in "amd64".
            const QList<PackageInfoPtr> dependencies = collectDependencies(package);
            for (const PackageInfoPtr &dependency : dependencies) {
                const QString dependencyFile = packageFile(dependency);
                if (!addPackageFile(tar, dependencyFile,
                                    QStringLiteral("%1/%2").arg(folder, fileName(dependencyFile)))) {
                    discardArchive(tar, archivePath);
                    return frame.end(JOB_GENERAL, notExported, RepoShell::ERROR);
                }
            }
        }
        // Progress counts the chosen packages; the dependencies added along with them are not
        // counted.
        frame.itemDone();
        if (m_shell.processedCount() == 1) {
            frame.setRange(packages.size());
        }
    }
    if (!closeArchive(tar, archivePath)) {
        return frame.end(JOB_GENERAL, notExported, RepoShell::ERROR);
    }
    return frame.end(JOB_GENERAL, RepoShell::tr("Export finished"), RepoShell::SUCCESS);
}

int ExportJob::exportAllPackages(const QString &archivePath, bool withDepends)
{
    // The local copy of the list keeps the loop in exportPackages steady if the shell's own list
    // changes meanwhile. The records themselves are still shared.
    const QList<PackageInfoPtr> packages = m_shell.m_packages;
    return exportPackages(archivePath, packages, withDepends);
}

PackageInfoPtr ExportJob::findLocalPackageFor(const PackageInfoPtr &record)
{
    // An empty record stands for "not found", so callers test the name and need no null check.
    PackageInfoPtr none = PackageInfoPtr::create();
    if (!record || record->name.isEmpty()) {
        return none;
    }
    // Declared outside the inner block so that the guard has already restored the scope when the
    // record itself is fetched below.
    bool found = false;
    {
        // Only the repository itself is asked; the engine's scope comes back for the next check.
        ScopeGuard scope(m_shell.m_jobSettings.dependsRepoType, DEPENDS_REPO_LOCAL);
        // Only the name and the architecture are passed on; a version in the record plays no part
        // in the search.
        const QMap<QString, FoundVersion> answers =
            m_shell.checkDependencySources(Package(record->name), record->architecture);
        found = !answers.isEmpty() && answers.first().status == DEPENDS_SUCCESS;
    }
    if (!found) {
        return none;
    }
    PackageInfoPtr probe = PackageInfoPtr::create();
    probe->name = record->name;
    probe->architecture = record->architecture;
    // The check above only tells that the package is there; this second look-up fetches the
    // repository's own record. Should it give null, the empty record is returned instead.
    const PackageInfoPtr local = m_shell.packageAt(m_shell.findPackage(probe));
    return local ? local : none;
}

QList<PackageInfoPtr> ExportJob::localDependencies(const PackageInfoPtr &package)
{
    QList<PackageInfoPtr> result;
    if (!package) {
        return result;
    }
    // Cuts from the first white space on: "libc6 (>= 2.17)" becomes "libc6". The text must be
    // trimmed first, or a leading space would make the whole name disappear.
    static const QRegularExpression constraint(QStringLiteral("\\s{1,}.*$"));
    // Only the key is used: it holds one Depends entry with its alternatives, such as "exim4 |
    // postfix (>= 3)". An entry with no alternative in the repository is left out silently.
    for (auto entry = package->dependMap.constBegin(); entry != package->dependMap.constEnd(); ++entry) {
        const QStringList alternatives = entry.key().split(QLatin1Char('|'));
        for (QString alternative : alternatives) {
            alternative = alternative.trimmed();
            alternative.remove(constraint);
            PackageInfoPtr probe = PackageInfoPtr::create();
            probe->name = alternative;
            probe->architecture = package->architecture;
            const PackageInfoPtr local = findLocalPackageFor(probe);
            if (local->name.isEmpty()) {
                continue;
            }
            // Two entries can lead to the same package, for example "vim" and "vim (>= 8)".
            if (!result.contains(local)) {
                result.append(local);
            }
            // One alternative satisfies the entry, so the remaining ones are not looked up or
            // exported.
            break;
        }
    }
    return result;
}

QList<PackageInfoPtr> ExportJob::collectDependencies(const PackageInfoPtr &package)
{
    QList<PackageInfoPtr> result;
    if (!package || package->name.isEmpty() || package->dependMap.isEmpty()) {
        return result;
    }
    // Starting with the package itself ends a cycle: if A needs B and B needs A, the result is
    // just B.
    QSet<QString> seen{recordKey(package)};
    // The walk keeps its own stack, so a long chain of dependencies cannot exhaust the thread's stack.
    struct Level
    {
        QList<PackageInfoPtr> dependencies;
        // Index of the dependency to visit next; the walk resumes here once the levels above have
        // been removed.
        int next = 0;
    };
    QVector<Level> stack;
    stack.append(Level{localDependencies(package), 0});
    while (!stack.isEmpty()) {
        Level &top = stack.last();
        if (top.next >= top.dependencies.size()) {
            stack.removeLast();
            continue;
        }
        // The pointer is copied and the index moved on before anything is pushed, because the
        // append below may move the vector's storage and leave "top" dangling. Do not use "top"
        // after that append.
        const PackageInfoPtr dependency = top.dependencies.at(top.next++);
        const QString key = recordKey(dependency);
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        result.append(dependency);
        // Pushing at once makes the walk go deep first: if A needs B and C, and B needs D, the
        // result is B, D, C.
        stack.append(Level{localDependencies(dependency), 0});
    }
    return result;
}
