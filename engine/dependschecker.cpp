/*
 * Finds out whether package dependencies can be met by the repository's own packages and by the
 * enabled apt sources. checkDependsJob() copies the packages, lets prefetch() fill the apt tables
 * and has checkPackageDepends() judge them: first the named packages through checkDependency(),
 * then packages providing those names through providerRecords(). Direct mode asks the tools anew
 * for each lookup, while Batched mode compares versions here and works from cached tables and
 * memos. The Call guard checks at the outermost call whether those caches still hold. A stopped
 * apt query sets m_interrupted, and answers cut short by it are not memoized.
 */
#include "engine/dependschecker.h"

#include "engine/engineconstants.h"
#include "engine/jobframe.h"
#include "engine/reposhell.h"
#include "engine/validation.h"

#include <QSet>
#include <QThread>

#include <sys/stat.h>

#include <climits>

namespace {

// The key under which the repository's own answer stands among the apt source keys in
// foundedVersions.
QString localKey()
{
    return EngineConstants::localSourceKey;
}

// ---------------------------------------------------------------------------------------------------------
// Debian versions, compared the way dpkg compares them

struct DebianVersion
{
    // A version without an epoch has epoch 0, so "1.0" and "0:1.0" compare as equal.
    qint64 epoch = 0;
    QString upstream;
    QString revision;
};

// QChar::isDigit() would accept digits of other scripts too, for which subtracting '0' gives no
// digit value.
bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Limited to ASCII for the same reason: order() uses the character code as the rank of a letter.
bool isAsciiLetter(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// The checks that make dpkg refuse a version (its warnings do not stop a comparison).
bool parseVersion(const QString &text, DebianVersion *version)
{
    const QString value = text.trimmed();
    // Blanks around the version were trimmed above; one inside it makes the version invalid.
    if (value.isEmpty() || value.contains(QLatin1Char(' ')) || value.contains(QLatin1Char('\t'))) {
        return false;
    }
    QString rest = value;
    const int colon = value.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const QString epoch = value.left(colon);
        // ":1.0" has a colon but no epoch and is refused.
        if (epoch.isEmpty()) {
            return false;
        }
        qint64 number = 0;
        for (const QChar c : epoch) {
            if (!isAsciiDigit(c)) {
                return false;
            }
            number = number * 10 + (c.unicode() - '0');
            // Tested after each digit, so number stays far below the limit of qint64 however long
            // the epoch is.
            if (number > INT_MAX) {
                return false;
            }
        }
        rest = value.mid(colon + 1);
        if (rest.isEmpty()) {
            return false;
        }
        version->epoch = number;
    }
    // The last hyphen separates the revision: "1.2-3-4" has upstream "1.2-3" and revision "4".
    const int hyphen = rest.lastIndexOf(QLatin1Char('-'));
    if (hyphen >= 0) {
        version->revision = rest.mid(hyphen + 1);
        // "1.0-" is refused; a missing revision is allowed only together with a missing hyphen.
        if (version->revision.isEmpty()) {
            return false;
        }
        version->upstream = rest.left(hyphen);
    } else {
        version->upstream = rest;
    }
    // An empty upstream part, as in "-1", is refused. *version may be partly filled when the
    // result is false.
    return !version->upstream.isEmpty();
}

// Ranks the character at i for the non-digit parts: '~' is -1, the end of the text or a digit 0,
// letters their code (65 to 122), and others their code plus 256, so '+' is 299. This makes
// "1.0~rc1" older than "1.0", because '~' against the end gives -1 against 0.
int order(const QString &text, int i)
{
    if (i >= text.size()) {
        return 0;
    }
    const QChar c = text.at(i);
    if (isAsciiDigit(c)) {
        return 0;
    }
    if (isAsciiLetter(c)) {
        return c.unicode();
    }
    if (c == QLatin1Char('~')) {
        return -1;
    }
    return c.unicode() + 256;
}

// Compares by turns a run of non-digits and a run of digits until both texts are used up. Only the
// sign of the result has a meaning, not its size.
int compareParts(const QString &a, const QString &b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() || j < b.size()) {
        int firstDiff = 0;
        // Goes on while either side stands on a non-digit. Since a non-digit never ranks 0, equal
        // ranks mean the same character on both sides, so neither index can run past its end or
        // skip a digit.
        while ((i < a.size() && !isAsciiDigit(a.at(i))) || (j < b.size() && !isAsciiDigit(b.at(j)))) {
            const int ac = order(a, i);
            const int bc = order(b, j);
            if (ac != bc) {
                return ac - bc;
            }
            ++i;
            ++j;
        }
        // Leading zeros do not count, so "1.09" and "1.9" are equal.
        while (i < a.size() && a.at(i) == QLatin1Char('0')) {
            ++i;
        }
        while (j < b.size() && b.at(j) == QLatin1Char('0')) {
            ++j;
        }
        while (i < a.size() && j < b.size() && isAsciiDigit(a.at(i)) && isAsciiDigit(b.at(j))) {
            // Only the first differing digit is remembered, as the longer run wins whatever its
            // digits are. For "10" against "9" it is '1' - '9' = -8, but the left side still has a
            // digit, so the result is 1. Without a conversion to a number, long runs cannot
            // overflow.
            if (!firstDiff) {
                firstDiff = a.at(i).unicode() - b.at(j).unicode();
            }
            ++i;
            ++j;
        }
        if (i < a.size() && isAsciiDigit(a.at(i))) {
            return 1;
        }
        if (j < b.size() && isAsciiDigit(b.at(j))) {
            return -1;
        }
        if (firstDiff) {
            return firstDiff;
        }
    }
    return 0;
}

} // namespace

// Compares epoch, upstream part and revision in this order, and the first difference decides. An
// invalid version gives 0, the same as equality, so a caller that cannot rule one out must pass
// valid.
int DependsChecker::compareVersions(const QString &left, const QString &right, bool *valid)
{
    DebianVersion a;
    DebianVersion b;
    const bool ok = parseVersion(left, &a) && parseVersion(right, &b);
    if (valid) {
        *valid = ok;
    }
    if (!ok) {
        return 0;
    }
    if (a.epoch != b.epoch) {
        return a.epoch < b.epoch ? -1 : 1;
    }
    const int upstream = compareParts(a.upstream, b.upstream);
    if (upstream != 0) {
        return upstream;
    }
    // A missing revision equals "0": the zero is skipped as a leading one and nothing is left to
    // compare, so "1.0" and "1.0-0" are equal.
    return compareParts(a.revision, b.revision);
}

bool DependsChecker::versionSatisfies(const QString &version, const QString &relation,
                                      const QString &constraint)
{
    // The same refusals as DpkgUtils::compareVersions, which checks the versions before dpkg sees them.
    if (!Validation::isVersion(version) || !Validation::isVersion(constraint)) {
        return false;
    }
    // Without this flag an unparsable version would come back as 0 and satisfy "=", "<=" and ">=".
    bool valid = false;
    const int result = compareVersions(version, constraint, &valid);
    if (!valid) {
        return false;
    }
    // The "-nl" forms differ from the plain ones in dpkg only for empty versions, and those have
    // been refused above.
    if (relation == QLatin1String("<<") || relation == QLatin1String("lt") ||
        relation == QLatin1String("lt-nl")) {
        return result < 0;
    }
    // dpkg reads the obsolete "<" as "<=" and ">" as ">=".
    if (relation == QLatin1String("<=") || relation == QLatin1String("<") ||
        relation == QLatin1String("le") || relation == QLatin1String("le-nl")) {
        return result <= 0;
    }
    if (relation == QLatin1String("=") || relation == QLatin1String("eq")) {
        return result == 0;
    }
    if (relation == QLatin1String("ne")) {
        return result != 0;
    }
    if (relation == QLatin1String(">=") || relation == QLatin1String(">") ||
        relation == QLatin1String("ge") || relation == QLatin1String("ge-nl")) {
        return result >= 0;
    }
    if (relation == QLatin1String(">>") || relation == QLatin1String("gt") ||
        relation == QLatin1String("gt-nl")) {
        return result > 0;
    }
    // A relation not listed above is never satisfied.
    return false;
}

// ---------------------------------------------------------------------------------------------------------

DependsChecker::DependsChecker(RepoShell &shell, Mode mode)
    : m_shell(shell)
    , m_apt(*shell.m_aptUtils)
    , m_mode(mode)
{
    // On the job thread the settings are read through pointers into the shell, so a change between
    // two checks is noticed. On other threads the checker takes its own copy of them.
    if (shell.onJobThread()) {
        m_enabledRepos = &shell.m_jobSettings.enabledRepos;
        m_scope = &shell.m_jobSettings.dependsRepoType;
    } else {
        const RepoShell::Settings settings = shell.jobSettings();
        m_ownEnabledRepos = settings.enabledRepos;
        m_ownScope = settings.dependsRepoType;
    }
}

// Brackets a lookup with enter() and leave(), so the depth is right at each return. Lookups nest,
// for example checkPackageDepends() into checkDependency(), and the inner guards merely count.
class DependsChecker::Call
{
public:
    explicit Call(DependsChecker &checker)
        : m_checker(checker)
    {
        m_checker.enter();
    }
    ~Call() { m_checker.leave(); }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

private:
    DependsChecker &m_checker;
};

void DependsChecker::enter()
{
    // The staleness tests below run for the outermost call alone, so that the inner lookups do not
    // lose the memos halfway through an answer.
    if (m_depth++ > 0) {
        return;
    }
    // The memos hold answers sorted by enabled source and are void once the list changes. The apt
    // tables may stay, since they are kept by name and architecture and filtered by source later.
    // Before the first parsing there is nothing to drop.
    if (m_enabledParsed && *m_enabledRepos != m_enabledKeys) {
        m_enabledParsed = false;
        m_sourcesMemo.clear();
        m_providersMemo.clear();
    }
    // An add job changes the repository between its checks: a changed database is listed again.
    if (m_mode == Batched && m_localLoaded && databaseSignature() != m_localSignature) {
        m_localLoaded = false;
        m_sourcesMemo.clear();
        m_providersMemo.clear();
    }
}

void DependsChecker::leave()
{
    --m_depth;
}

int DependsChecker::scope() const
{
    return *m_scope;
}

QString DependsChecker::effectiveArchitecture(const QString &architecture) const
{
    // A package for every architecture is checked as one of the repository's first architecture.
    if (architecture.isEmpty() || architecture == QLatin1String("all")) {
        // With architectures "amd64 i386" this gives "amd64"; a repository that lists none falls
        // back to the default.
        const QStringList architectures =
            m_shell.m_repoInfo.architectures.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        return architectures.isEmpty() ? EngineConstants::defaultArchitecture : architectures.first();
    }
    return architecture;
}

bool DependsChecker::versionTest(const QString &version, const QString &relation, const QString &constraint)
{
    // Direct mode leaves the comparison to the shell, Batched mode does it in this process, which
    // spares a call for each constraint.
    if (m_mode == Direct) {
        return m_shell.compareVersions(version, relation, constraint);
    }
    return versionSatisfies(version, relation, constraint);
}

// Tests up to two constraints on one version. With ">= 1.0" and "<< 2.0", version 0.9 fails the
// first and gives DEPENDS_ERROR, 2.5 passes it but fails the second and gives DEPENDS_UNDEFINED,
// and 1.5 gives DEPENDS_SUCCESS.
int DependsChecker::constraintStatus(const QString &version, const Package &dependency)
{
    if (dependency.dependVersion().isEmpty()) {
        return DEPENDS_SUCCESS;
    }
    if (!versionTest(version, dependency.op(), dependency.dependVersion())) {
        return DEPENDS_ERROR;
    }
    if (dependency.altDependVersion().isEmpty()) {
        return DEPENDS_SUCCESS;
    }
    return versionTest(version, dependency.altOp(), dependency.altDependVersion()) ? DEPENDS_SUCCESS
                                                                                   : DEPENDS_UNDEFINED;
}

// Judges a provider by the version it provides the name at, not by its own. For "mail (>= 1.5)", a
// package that provides "mail (= 2.0)" is tested with 2.0.
int DependsChecker::providedStatus(const QString &providedVersion, const Package &dependency)
{
    if (dependency.dependVersion().isEmpty()) {
        return DEPENDS_SUCCESS;
    }
    // Debian policy: only a versioned Provides can meet a versioned dependency.
    if (providedVersion.isEmpty()) {
        return DEPENDS_ERROR;
    }
    return constraintStatus(providedVersion, dependency);
}

// ---------------------------------------------------------------------------------------------------------
// The repository's own packages

QString DependsChecker::databaseSignature() const
{
    struct stat info;
    const QByteArray path = QString(m_shell.m_repoPath + QStringLiteral("/db/packages.db")).toLocal8Bit();
    // Without a database the signature is empty, which stays equal to itself until a database
    // appears.
    if (::stat(path.constData(), &info) != 0) {
        return QString();
    }
    // A database swapped in by rename shows in the inode, one written in place in the size or the
    // time. Path and codename belong to it because the listing covers one codename of one
    // repository.
    return QStringLiteral("%1|%2|%3|%4|%5.%6")
        .arg(m_shell.m_repoPath, m_shell.m_repoInfo.codename)
        .arg(qulonglong(info.st_ino))
        .arg(qlonglong(info.st_size))
        .arg(qlonglong(info.st_mtim.tv_sec))
        .arg(qlonglong(info.st_mtim.tv_nsec));
}

// Splits a Provides field: "mail (= 2.0), web" gives mail with version "2.0" and web with an empty
// one. Entries whose name or version is not valid are dropped.
QList<DependsChecker::ProvidedName> DependsChecker::parseProvides(const QString &value)
{
    static const QRegularExpression versioned(QStringLiteral("\\(\\s*=\\s*(?<version>[^\\s)]+)\\s*\\)"));
    QList<ProvidedName> result;
    const QStringList entries = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        int end = 0;
        // Stops at a parenthesis as well as at a blank, so "mail(= 2.0)" is split in the same way.
        while (end < entry.size() && !entry.at(end).isSpace() && entry.at(end) != QLatin1Char('(')) {
            ++end;
        }
        ProvidedName provided;
        provided.name = entry.left(end);
        const QRegularExpressionMatch match = versioned.match(entry, end);
        if (match.hasMatch()) {
            provided.version = match.captured(QStringLiteral("version"));
        }
        if (Validation::isPackageName(provided.name) &&
            (provided.version.isEmpty() || Validation::isVersion(provided.version))) {
            result.append(provided);
        }
    }
    return result;
}

// Fills the two tables of the Batched mode, packages by name and providers by "name|target", with
// one reprepro run. It does nothing until enter() or a failed run has cleared m_localLoaded or
// changed the signature.
void DependsChecker::refreshLocalPackages()
{
    if (m_localLoaded) {
        return;
    }
    m_localLoaded = true;
    // Taken before the listing: if the database changes while reprepro reads it, the next enter()
    // sees another signature and lists again.
    m_localSignature = databaseSignature();
    m_localByName.clear();
    m_localProvidersByTarget.clear();
    // Without a usable repository the tables stay empty and every local lookup finds nothing.
    if (m_shell.m_repoPath.isEmpty() || !Validation::isArchiveWord(m_shell.m_repoInfo.codename)) {
        return;
    }
    // One listing of the whole database, in reprepro's own order (the order listfilter answers in).
    const int code = m_shell.runReprepro(
        {QStringLiteral("--list-format"),
         QStringLiteral("${$architecture}\\t${package}\\t${version}\\t${architecture}\\t${provides}\\n"),
         QStringLiteral("list"), m_shell.m_repoInfo.codename});
    if (code != 0) {
        // Listed again at the next call.
        m_localSignature = QStringLiteral("failed");
        // The run may be repeated at later calls, so the flag limits the warning to one for this
        // checker.
        if (!m_localFailureReported) {
            m_localFailureReported = true;
            emit m_shell.critical(RepoShell::tr("The packages of the repository could not be listed; the "
                                                "dependency check finds none of them."),
                                  m_shell.m_lastError, RepoShell::WARNING);
        }
        return;
    }
    const QStringList lines = m_shell.m_lastOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // A package without Provides still has five fields, the last one empty, because split()
        // keeps empty parts.
        if (fields.size() < 5) {
            continue;
        }
        LocalPackage package;
        package.target = fields.at(0);
        package.name = fields.at(1);
        package.version = fields.at(2);
        package.architecture = fields.at(3).isEmpty() ? package.target : fields.at(3);
        if (!Validation::isPackageName(package.name) || !Validation::isVersion(package.version)) {
            continue;
        }
        package.provides = parseProvides(fields.at(4));
        for (const ProvidedName &provided : qAsConst(package.provides)) {
            // One package can appear here under several names and, with one listing line for each
            // architecture, under several targets.
            m_localProvidersByTarget[provided.name + QLatin1Char('|') + package.target].append(
                LocalProvider{package.name, package.version, provided.version});
        }
        m_localByName[package.name].append(package);
    }
}

// Looks up the package that the repository offers for an architecture. found stays false for
// invalid input, a missing package and a failed lookup alike.
DependsChecker::LocalAnswer DependsChecker::localPackage(const QString &name, const QString &architecture)
{
    LocalAnswer answer;
    if (!Validation::isPackageName(name) || !Validation::isArchiveWord(architecture)) {
        return answer;
    }
    if (m_mode == Direct) {
        // reprepro says where the file is, dpkg what it holds.
        const QString path = m_shell.packageFilePath(name, QString(), architecture);
        // A path that is just the repository and a slash names no file and is taken as "not
        // there".
        if (path == m_shell.m_repoPath + QLatin1Char('/')) {
            return answer;
        }
        const PackageInfoPtr info = m_shell.readPackageInfo(path, QString(), QString());
        if (!info->error.isEmpty() || info->version.isEmpty()) {
            return answer;
        }
        answer.found = true;
        answer.version = info->version;
        answer.architecture = info->architecture;
        return answer;
    }
    refreshLocalPackages();
    const auto found = m_localByName.constFind(name);
    if (found == m_localByName.constEnd()) {
        return answer;
    }
    for (const LocalPackage &package : *found) {
        // target is the architecture the package is listed under, not its own: a package for "all"
        // listed under amd64 is found for "amd64" and answers with architecture "all".
        if (package.target == architecture) {
            answer.found = true;
            answer.version = package.version;
            answer.architecture = package.architecture;
            break;
        }
    }
    return answer;
}

QList<DependsChecker::LocalProvider> DependsChecker::localProviders(const QString &name,
                                                                    const QString &architecture)
{
    QList<LocalProvider> result;
    // name and architecture go into a reprepro filter formula below, so they must be plain words.
    if (!Validation::isPackageName(name) || !Validation::isArchiveWord(architecture) ||
        !Validation::isArchiveWord(m_shell.m_repoInfo.codename) || m_shell.m_repoPath.isEmpty()) {
        return result;
    }
    if (m_mode == Direct) {
        const int code = m_shell.runReprepro(
            {QStringLiteral("--list-format"), QStringLiteral("${package}\\t${version}\\t${provides}\\n"),
             QStringLiteral("listfilter"), m_shell.m_repoInfo.codename,
             QStringLiteral("Provides (% *%1*), $Architecture (% %2)").arg(name, architecture)});
        if (code != 0) {
            return result;
        }
        const QStringList lines = m_shell.m_lastOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() < 3 || !Validation::isPackageName(fields.at(0)) ||
                !Validation::isVersion(fields.at(1))) {
                continue;
            }
            for (const ProvidedName &provided : parseProvides(fields.at(2))) {
                // The filter matches any part of the field, so a query for "mail" also lists
                // packages that provide "mailx". This exact comparison sorts them out.
                if (provided.name == name) {
                    result.append(LocalProvider{fields.at(0), fields.at(1), provided.version});
                }
            }
        }
        return result;
    }
    refreshLocalPackages();
    return m_localProvidersByTarget.value(name + QLatin1Char('|') + architecture);
}

// ---------------------------------------------------------------------------------------------------------
// The apt sources

const QList<DependsChecker::EnabledSource> &DependsChecker::enabledSources()
{
    // Parses the enabled keys again when the list has changed since the last time. The returned
    // reference is to the member list, whose contents a later call may replace.
    if (!m_enabledParsed || *m_enabledRepos != m_enabledKeys) {
        m_enabledParsed = true;
        m_enabledKeys = *m_enabledRepos;
        m_enabled.clear();
        // The cached assignments refer to the old list and must go with it.
        m_enabledKeyCache.clear();
        for (const QString &key : qAsConst(m_enabledKeys)) {
            EnabledSource source;
            source.key = key;
            // A key that cannot be split is left out, so no answer will be assigned to it.
            if (AptUtils::splitSourceKey(key, &source.uri, &source.suite, &source.architectures)) {
                m_enabled.append(source);
            }
        }
    }
    return m_enabled;
}

// Maps the source named in an apt answer to the enabled key it belongs to, or to an empty string
// when that source is not enabled.
QString DependsChecker::enabledKeyFor(const QString &sourceKey)
{
    // Must come before the cache lookup, because it empties the cache when the enabled list has
    // changed.
    const QList<EnabledSource> &enabled = enabledSources();
    const auto known = m_enabledKeyCache.constFind(sourceKey);
    if (known != m_enabledKeyCache.constEnd()) {
        return *known;
    }
    // An answer ("URI suite arch") belongs to the enabled key with the same URI and suite that lists its
    // architecture.
    QString result;
    QString uri;
    QString suite;
    QStringList architectures;
    // An enabled key may list several architectures, an answer names exactly one: an answer for
    // "amd64" fits a key with "amd64" and "i386" if URI and suite are the same.
    if (AptUtils::splitSourceKey(sourceKey, &uri, &suite, &architectures) && architectures.size() == 1) {
        for (const EnabledSource &source : enabled) {
            if (source.uri == uri && source.suite == suite &&
                source.architectures.contains(architectures.first())) {
                result = source.key;
                break;
            }
        }
    }
    // Misses are stored too, as empty strings, so sources that are not enabled are not searched
    // for again.
    m_enabledKeyCache.insert(sourceKey, result);
    return result;
}

// Runs one apt query and sorts its failures: a stop sets m_interrupted and stays silent, an error
// is reported once. Both return false, and callers tell them apart by m_interrupted.
bool DependsChecker::runApt(const std::function<bool()> &query, const QStringList &names)
{
    // A stop ends a query only inside a job; outside one a stale stop flag must not end it.
    const bool inJob =
        m_shell.m_jobDepth > 0 && m_shell.m_jobThread.load() == static_cast<void *>(QThread::currentThread());
    // The flag is lent to the apt object for this one query and taken back right after it, so
    // later queries of others do not obey it.
    m_apt.setStopFlag(inJob ? &m_shell.m_stop : nullptr);
    const bool ok = query();
    m_apt.setStopFlag(nullptr);
    if (ok) {
        return true;
    }
    if (m_apt.queryStopped()) {
        m_interrupted = true;
        return false;
    }
    // One message per job, however many names or runs the failure touches.
    if (!m_aptFailureReported) {
        m_aptFailureReported = true;
        // Names the first five packages; with seven missing names the message shows five and
        // "...".
        QStringList shown = names.mid(0, 5);
        if (names.size() > shown.size()) {
            shown.append(QStringLiteral("..."));
        }
        emit m_shell.criticalNimb(
            AptUtils::tr("apt-cache: error showing package %1 info").arg(shown.join(QStringLiteral(", "))),
            m_apt.queryError());
    }
    return false;
}

// Asks for the names a cache does not hold yet, all in one query, and stores the answers. Shared
// by the version and provider tables, which differ in the answer type and the apt call.
template <typename Answer, typename Query>
void DependsChecker::fetchInto(QHash<QString, QList<Answer>> &cache, const QStringList &names, Query query)
{
    QStringList missing;
    for (const QString &name : names) {
        if (!cache.contains(name) && Validation::isPackageName(name)) {
            missing.append(name);
        }
    }
    if (missing.isEmpty()) {
        return;
    }
    QHash<QString, QList<Answer>> tables;
    const bool ok = runApt([&] { return query(missing, &tables); }, missing);
    // Nothing is stored after a stop; otherwise the names would count as asked and as offered
    // nowhere.
    if (!ok && m_interrupted) {
        return;
    }
    // A failed run counts as "nothing offered" for its names; it is not asked again in this job.
    for (const QString &name : qAsConst(missing)) {
        // value() gives an empty list for a name the answer lacks, so names unknown to apt are
        // remembered as well and not asked again.
        cache.insert(name, ok ? tables.value(name) : QList<Answer>());
    }
}

// The tables are kept by architecture first, since the same name can have other versions on
// another one.
void DependsChecker::fetchVersions(const QStringList &names, const QString &architecture)
{
    fetchInto(m_versions[architecture], names,
              [&](const QStringList &missing, QHash<QString, QList<AptUtils::SourceVersion>> *tables) {
                  return m_apt.versionTables(missing, architecture, tables);
              });
}

void DependsChecker::fetchProviders(const QStringList &names, const QString &architecture)
{
    fetchInto(m_providers[architecture], names,
              [&](const QStringList &missing, QHash<QString, QList<AptUtils::Provider>> *tables) {
                  return m_apt.providerTables(missing, architecture, tables);
              });
}

// Gives what apt offers of one package. Direct mode asks apt each time; Batched mode asks only if
// prefetch() or an earlier lookup has not stored the name. The list is empty for an invalid name,
// a failed query and a name nobody offers.
QList<AptUtils::SourceVersion> DependsChecker::aptVersions(const QString &name, const QString &architecture)
{
    if (!Validation::isPackageName(name) || !Validation::isArchiveWord(architecture)) {
        return {};
    }
    if (m_mode == Direct) {
        QHash<QString, QList<AptUtils::SourceVersion>> tables;
        runApt([&] { return m_apt.versionTables({name}, architecture, &tables); }, {name});
        return tables.value(name);
    }
    fetchVersions({name}, architecture);
    return m_versions.value(architecture).value(name);
}

// Works like aptVersions(), with the packages that provide the name as the answer.
QList<AptUtils::Provider> DependsChecker::aptProviders(const QString &name, const QString &architecture)
{
    if (!Validation::isPackageName(name) || !Validation::isArchiveWord(architecture)) {
        return {};
    }
    if (m_mode == Direct) {
        QHash<QString, QList<AptUtils::Provider>> tables;
        runApt([&] { return m_apt.providerTables({name}, architecture, &tables); }, {name});
        return tables.value(name);
    }
    fetchProviders({name}, architecture);
    return m_providers.value(architecture).value(name);
}

// Collects the dependency names of all packages, so that a few large apt queries replace one for
// each name. The later lookups then find their answers in the tables; a name missed here would
// still be fetched on its own.
void DependsChecker::prefetch(const QList<PackageInfo> &packages)
{
    // Direct mode does not use the tables, and without the public scope apt is not asked at all.
    if (m_mode == Direct || !(scope() & DEPENDS_REPO_PUBLIC)) {
        return;
    }
    QHash<QString, QStringList> namesByArchitecture;
    QHash<QString, QSet<QString>> seen;
    for (const PackageInfo &package : packages) {
        const QString architecture = effectiveArchitecture(package.architecture);
        if (!Validation::isArchiveWord(architecture)) {
            continue;
        }
        for (const PackageDepend &entry : package.dependMap) {
            for (const Package &alternative : entry.packages) {
                const QString name = alternative.name();
                // seen removes duplicates by architecture, while the lists keep the order in which
                // the names first came up.
                if (Validation::isPackageName(name) && !seen[architecture].contains(name)) {
                    seen[architecture].insert(name);
                    namesByArchitecture[architecture].append(name);
                }
            }
        }
    }
    // Makes up to three queries for an architecture: versions of the names, their providers, and
    // the versions of those providers. The third needs the names from the second, so they cannot
    // be joined.
    for (auto it = namesByArchitecture.cbegin(); it != namesByArchitecture.cend(); ++it) {
        fetchVersions(it.value(), it.key());
        fetchProviders(it.value(), it.key());
        if (m_interrupted) {
            return;
        }
        // The providers are looked up too, the repository's own as well as apt's.
        QStringList providerNames;
        QSet<QString> providerSeen;
        auto addProvider = [&](const QString &name) {
            if (!providerSeen.contains(name)) {
                providerSeen.insert(name);
                providerNames.append(name);
            }
        };
        // The reference stays valid here, because the loops below only read and fetchVersions()
        // changes another table.
        const QHash<QString, QList<AptUtils::Provider>> &providers = m_providers[it.key()];
        for (const QString &name : it.value()) {
            for (const AptUtils::Provider &provider : providers.value(name)) {
                addProvider(provider.name);
            }
            if (scope() & DEPENDS_REPO_LOCAL) {
                for (const LocalProvider &provider : localProviders(name, it.key())) {
                    addProvider(provider.name);
                }
            }
        }
        fetchVersions(providerNames, it.key());
        if (m_interrupted) {
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Answers

FoundVersion DependsChecker::checkLocalDependency(const Package &dependency, const QString &architecture)
{
    Call call(*this);
    FoundVersion answer;
    // DEPENDS_UNDEFINED remains the answer for a dependency without a name, a package that is not
    // there and one of another architecture.
    answer.status = DEPENDS_UNDEFINED;
    if (dependency.name().isEmpty()) {
        answer.version = dependency.dependVersion();
        return answer;
    }
    const QString target = effectiveArchitecture(architecture);
    const LocalAnswer local = localPackage(dependency.name(), target);
    if (!local.found) {
        return answer;
    }
    // Set before the architecture test, so the caller can show the version found even if it does
    // not count.
    answer.version = local.version;
    // A package for every architecture answers for this one too.
    if (local.architecture != target && local.architecture != QLatin1String("all")) {
        return answer;
    }
    answer.status = constraintStatus(local.version, dependency);
    return answer;
}

QMap<QString, FoundVersion> DependsChecker::aptDependencyVersions(const Package &dependency,
                                                                  const QString &architecture)
{
    Call call(*this);
    QMap<QString, FoundVersion> result;
    // With no source enabled every answer would be thrown away below, so apt is not asked.
    if (dependency.name().isEmpty() || enabledSources().isEmpty()) {
        return result;
    }
    const QList<AptUtils::SourceVersion> offered =
        aptVersions(dependency.name(), effectiveArchitecture(architecture));
    for (const AptUtils::SourceVersion &entry : offered) {
        const QString key = enabledKeyFor(entry.source);
        // apt also reports sources known to the system that are not enabled here; these are passed
        // over.
        if (key.isEmpty()) {
            continue;
        }
        FoundVersion answer;
        answer.version = entry.version;
        answer.status = entry.version.isEmpty() ? DEPENDS_ERROR : constraintStatus(entry.version, dependency);
        // The newest version speaks for its source, unless an older one there meets the constraints.
        const auto known = result.constFind(key);
        // If a source offers 3.0 and then 2.0 for "<< 2.5", 3.0 is stored with an error and 2.0
        // replaces it as a success. A success is not replaced any more.
        if (known == result.constEnd() ||
            (answer.status == DEPENDS_SUCCESS && known->status != DEPENDS_SUCCESS)) {
            result.insert(key, answer);
        }
    }
    return result;
}

// Holds everything that can change an answer: the scope, the architecture, the name and both
// constraints. The line breaks keep neighbouring fields from running together into the same key.
QString DependsChecker::memoKey(const Package &dependency, const QString &architecture) const
{
    return QStringList{QString::number(scope()),
                       architecture,
                       dependency.name(),
                       dependency.op(),
                       dependency.dependVersion(),
                       dependency.altOp(),
                       dependency.altDependVersion()}
        .join(QLatin1Char('\n'));
}

// Gives one answer for each source that knows the dependency, keyed by source. Batched mode
// memoizes the result.
QMap<QString, FoundVersion> DependsChecker::checkDependencySources(const Package &dependency,
                                                                   const QString &architecture)
{
    Call call(*this);
    if (dependency.name().isEmpty()) {
        return QMap<QString, FoundVersion>();
    }
    if (m_mode == Direct) {
        return lookUpSources(dependency, architecture);
    }
    // Many packages ask for the same name with the same constraint.
    const QString key = memoKey(dependency, architecture);
    const auto known = m_sourcesMemo.constFind(key);
    if (known != m_sourcesMemo.constEnd()) {
        return *known;
    }
    const QMap<QString, FoundVersion> result = lookUpSources(dependency, architecture);
    // After a stop the result may lack sources; kept in the memo, it would pass for a complete
    // answer later.
    if (!m_interrupted) {
        m_sourcesMemo.insert(key, result);
    }
    return result;
}

QMap<QString, FoundVersion> DependsChecker::lookUpSources(const Package &dependency,
                                                          const QString &architecture)
{
    QMap<QString, FoundVersion> result;
    // scope() is a set of flags, so the local and the public part can both contribute to one map.
    if (scope() & DEPENDS_REPO_LOCAL) {
        result.insert(localKey(), checkLocalDependency(dependency, architecture));
    }
    if (scope() & DEPENDS_REPO_PUBLIC) {
        const QMap<QString, FoundVersion> apt = aptDependencyVersions(dependency, architecture);
        for (auto it = apt.cbegin(); it != apt.cend(); ++it) {
            result.insert(it.key(), it.value());
        }
    }
    return result;
}

bool DependsChecker::checkDependency(Package &dependency, const QString &architecture)
{
    Call call(*this);
    dependency.foundedVersions = checkDependencySources(dependency, architecture);
    // An empty map means that no source had an answer. With the local scope this cannot happen for
    // a named dependency, since the repository's entry is always inserted, even for a missing
    // package.
    if (dependency.foundedVersions.isEmpty()) {
        dependency.setStatus(DEPENDS_ERROR);
        return false;
    }
    for (const FoundVersion &answer : qAsConst(dependency.foundedVersions)) {
        if (answer.status == DEPENDS_SUCCESS) {
            dependency.setStatus(DEPENDS_SUCCESS);
            return true;
        }
    }
    // There were answers but none fits: the status is left as it was, and the caller has to go by
    // the return value.
    return false;
}

// Gives the packages that provide the name of the dependency, each as a record with its own
// answers by source. The memo works as in checkDependencySources().
QList<Package> DependsChecker::providerRecords(const Package &dependency, const QString &architecture)
{
    Call call(*this);
    if (m_mode == Direct) {
        return lookUpProviders(dependency, architecture);
    }
    const QString key = memoKey(dependency, architecture);
    const auto known = m_providersMemo.constFind(key);
    if (known != m_providersMemo.constEnd()) {
        return *known;
    }
    const QList<Package> result = lookUpProviders(dependency, architecture);
    if (!m_interrupted) {
        m_providersMemo.insert(key, result);
    }
    return result;
}

// Works in two steps: it gathers the provider names from the repository and apt, then judges each
// of them in each source. One record can thus carry a local answer and several apt answers.
QList<Package> DependsChecker::lookUpProviders(const Package &dependency, const QString &architecture)
{
    QList<Package> records;
    const QString name = dependency.name();
    const QString target = effectiveArchitecture(architecture);
    if (!Validation::isPackageName(name) || !Validation::isArchiveWord(target)) {
        return records;
    }
    const int flags = scope();
    QStringList names;
    // Starts with the name itself, so a package that provides its own name is not listed as its
    // own provider.
    QSet<QString> seen{name};
    // The repository's own providers (version and provided version by name).
    QHash<QString, LocalProvider> local;
    if (flags & DEPENDS_REPO_LOCAL) {
        for (const LocalProvider &provider : localProviders(name, target)) {
            // The first entry for a provider is kept, should the same package be listed more than
            // once.
            if (!local.contains(provider.name)) {
                local.insert(provider.name, provider);
            }
            if (!seen.contains(provider.name)) {
                seen.insert(provider.name);
                names.append(provider.name);
            }
        }
    }
    // apt's providers: what each provider's version provides the name at.
    QHash<QString, QString> apt;
    // Ties a provided version to one exact version of the provider, because another version may
    // provide the name differently or not at all. The "q" keeps entries with the qualified flag
    // apart from those without it.
    auto aptKey = [](const QString &provider, const QString &version, bool qualified) -> QString {
        return provider + QLatin1Char('\n') + version + (qualified ? QStringLiteral("\nq") : QString());
    };
    const bool askApt = (flags & DEPENDS_REPO_PUBLIC) && !enabledSources().isEmpty();
    if (flags & DEPENDS_REPO_PUBLIC) {
        // A provider counts for this architecture when apt offers that version of it here: a package of the
        // machine's architecture listed under the plain name is no provider for a foreign one, unless it is
        // for every architecture.
        for (const AptUtils::Provider &provider : aptProviders(name, target)) {
            bool offered = false;
            for (const AptUtils::SourceVersion &entry : aptVersions(provider.name, target)) {
                // Name, version and qualified flag must all agree; the same name in another
                // version is not enough.
                if (entry.version == provider.version && entry.qualified == provider.qualified) {
                    offered = true;
                    break;
                }
            }
            if (!offered) {
                continue;
            }
            apt.insert(aptKey(provider.name, provider.version, provider.qualified), provider.providedVersion);
            if (!seen.contains(provider.name)) {
                // A provider already found in the repository is not listed twice; its apt answers
                // join the same record below.
                seen.insert(provider.name);
                names.append(provider.name);
            }
        }
    }

    for (const QString &providerName : qAsConst(names)) {
        Package record;
        record.setName(providerName);
        if (flags & DEPENDS_REPO_LOCAL) {
            FoundVersion answer;
            // Stays undefined when the package is missing, or is there in a version not known to
            // provide the name.
            answer.status = DEPENDS_UNDEFINED;
            const LocalAnswer package = localPackage(providerName, target);
            if (package.found) {
                answer.version = package.version;
                const auto provider = local.constFind(providerName);
                // The provided version was read for provider->version, so it says nothing about a
                // package of another version.
                if (provider != local.constEnd() && provider->version == package.version) {
                    answer.status = providedStatus(provider->providedVersion, dependency);
                }
            }
            record.foundedVersions.insert(localKey(), answer);
        }
        if (askApt) {
            for (const AptUtils::SourceVersion &entry : aptVersions(providerName, target)) {
                const QString key = enabledKeyFor(entry.source);
                if (key.isEmpty()) {
                    continue;
                }
                FoundVersion answer;
                answer.version = entry.version;
                answer.status = DEPENDS_UNDEFINED;
                // Without a match this version of the provider does not provide the name; it is
                // still recorded, as undefined, so that its version can be shown.
                const auto provided = apt.constFind(aptKey(providerName, entry.version, entry.qualified));
                if (provided != apt.constEnd()) {
                    answer.status = providedStatus(*provided, dependency);
                }
                const auto known = record.foundedVersions.constFind(key);
                // The same rule as in aptDependencyVersions(): the first version stands for its
                // source unless a later one succeeds where it did not.
                if (known == record.foundedVersions.constEnd() ||
                    (answer.status == DEPENDS_SUCCESS && known->status != DEPENDS_SUCCESS)) {
                    record.foundedVersions.insert(key, answer);
                }
            }
        }
        if (record.foundedVersions.isEmpty()) {
            record.setStatus(DEPENDS_ERROR);
        }
        // One source that meets the dependency is enough for the provider as a whole.
        for (const FoundVersion &answer : qAsConst(record.foundedVersions)) {
            if (answer.status == DEPENDS_SUCCESS) {
                record.setStatus(DEPENDS_SUCCESS);
                break;
            }
        }
        records.append(record);
    }
    return records;
}

// ---------------------------------------------------------------------------------------------------------
// Packages and the job

namespace {

// The first alternative of that name: entries in key order, alternatives in list order.
const Package *findAlternative(const QMap<QString, PackageDepend> &dependMap, const QString &name)
{
    // The result points into the map and is good only until the map changes; null means that no
    // alternative has the name.
    for (const PackageDepend &entry : dependMap) {
        for (const Package &alternative : entry.packages) {
            if (alternative.name() == name) {
                return &alternative;
            }
        }
    }
    return nullptr;
}

} // namespace

// Works in two passes over the package's dependencies. The first judges the named packages
// everywhere, the second adds the providers. They cannot be merged, because the second takes over
// results from alternatives in other entries, which must be complete by then.
void DependsChecker::checkPackageDepends(PackageInfo &package)
{
    Call call(*this);
    // With nothing to search, the package keeps the statuses it came with.
    if (scope() == DEPENDS_REPO_NONE) {
        return;
    }
    const QString architecture = package.architecture;
    const QStringList keys = package.dependMap.keys();

    for (const QString &key : keys) {
        PackageDepend &entry = package.dependMap[key];
        // An entry counts as failed until one of its alternatives or providers succeeds.
        entry.dependStatus = DEPENDS_ERROR;
        for (Package &alternative : entry.packages) {
            // Removes the providers of an earlier check, which would otherwise stand there twice.
            alternative.clearProviders();
        }
        for (Package &alternative : entry.packages) {
            // The loop does not stop at the first success, since the other alternatives need their
            // found versions too.
            if (checkDependency(alternative, architecture)) {
                entry.dependStatus = DEPENDS_SUCCESS;
            }
        }
    }

    for (const QString &key : keys) {
        for (int i = 0; i < package.dependMap[key].packages.size(); ++i) {
            // A copy, because the entry it comes from is changed while the providers are gone
            // through.
            const Package dependency = package.dependMap[key].packages.at(i);
            const QList<Package> providers = providerRecords(dependency, architecture);
            for (const Package &provider : providers) {
                const Package *found = findAlternative(package.dependMap, provider.name());
                // An alternative of this package that provides an unversioned name is taken as it stands; a
                // versioned name is met only through the version the provider provides it at.
                if (found && dependency.dependVersion().isEmpty()) {
                    // Copied before the map is accessed for writing below: that access may detach
                    // the shared data and leave the pointer stale.
                    const Package copy = *found;
                    PackageDepend &entry = package.dependMap[key];
                    Package &alternative = entry.packages[i];
                    alternative.providers().append(copy);
                    // qMax() keeps the larger status value, so a result that is already there is
                    // never replaced by a smaller one.
                    alternative.setStatus(qMax(alternative.status(), copy.status()));
                    entry.dependStatus = qMax(entry.dependStatus, copy.status());
                    for (auto it = copy.foundedVersions.cbegin(); it != copy.foundedVersions.cend(); ++it) {
                        alternative.foundedVersions.insert(it.key(), it.value());
                    }
                    continue;
                }
                PackageDepend &entry = package.dependMap[key];
                // A provider that fits meets the entry even if the named package itself is nowhere
                // to be found.
                if (provider.status() == DEPENDS_SUCCESS) {
                    entry.dependStatus = DEPENDS_SUCCESS;
                }
                entry.packages[i].addProvider(provider);
            }
        }
    }

    package.dependsStatus = DEPENDS_SUCCESS;
    // The first entry in key order that is not met gives the package its status. A package without
    // dependencies has none and counts as met.
    for (const QString &key : keys) {
        const int status = package.dependMap.value(key).dependStatus;
        if (status != DEPENDS_SUCCESS) {
            package.dependsStatus = status;
            break;
        }
    }
}

// Checks the packages one after the other and announces each finished one, so results appear while
// the job runs. A stop keeps the packages finished so far and drops the one in progress.
int DependsChecker::checkDependsJob(const QList<PackageInfoPtr> &packages)
{
    JobFrame frame(&m_shell, RepoShell::tr("Checking depends"));
    const bool checking = scope() != DEPENDS_REPO_NONE;

    // The views may read the shared records at any time: the check works on copies.
    QList<PackageInfo> work;
    work.reserve(packages.size());
    for (const PackageInfoPtr &package : packages) {
        // A null pointer gets an empty record, so that work and packages keep the same indexes.
        work.append(package ? *package : PackageInfo());
    }
    if (checking && !frame.stopRequested()) {
        prefetch(work);
    }
    // Finds a package's place in the shell's list by the address of its record, without searching
    // the list for each one.
    QHash<const PackageInfo *, int> positions;
    for (int i = 0; i < m_shell.m_packages.size(); ++i) {
        positions.insert(m_shell.m_packages.at(i).data(), i);
    }

    int processed = 0;
    bool stopped = false;
    for (int i = 0; i < packages.size(); ++i) {
        // m_interrupted can be set already at the first turn, when the stop came during
        // prefetch().
        if (frame.stopRequested() || m_interrupted) {
            stopped = true;
            break;
        }
        const PackageInfoPtr &original = packages.at(i);
        if (!original) {
            continue;
        }
        PackageInfoPtr checked = original;
        if (checking) {
            checkPackageDepends(work[i]);
            if (m_interrupted) {
                // A stop ended an apt query in the middle of this package: its answers are not whole.
                stopped = true;
                break;
            }
            // The result goes into a new record that takes the old one's place, so whoever still
            // holds the old one sees it unchanged.
            checked = QSharedPointer<PackageInfo>::create(work.at(i));
            const auto position = positions.constFind(original.data());
            // A package that is not in the shell's list is still checked and announced, but
            // nothing is replaced.
            if (position != positions.constEnd()) {
                m_shell.m_packages[*position] = checked;
            }
        }
        emit m_shell.packageChanged(checked);
        frame.itemDone();
        ++processed;
        if (processed == 1) {
            frame.setRange(packages.size());
        }
    }
    if (stopped) {
        return frame.end(
            JOB_CHECK_DEPENDS,
            RepoShell::tr("Operation stopped. %1 of %n package(s) depends checked", nullptr, packages.size())
                .arg(processed),
            RepoShell::CANCEL);
    }
    return frame.end(JOB_CHECK_DEPENDS, RepoShell::tr("Depends checked"), RepoShell::SUCCESS);
}
