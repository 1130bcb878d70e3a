/*
 * Turns apt's text output into structured answers and builds the command lines that ask for it. In
 * the batched queries, names are validated and split into parts, each part becomes an apt-cache
 * run, the runs go side by side, and their outputs are parsed into tables keyed by package name.
 * Source keys tie the results together: they are built from the index lines apt prints and
 * remembered with their architectures and components, which writing a custom sources list relies
 * on. While such a list is set, policy, showpkg and show queries see only its sources. The object
 * is itself a process runner, so its output and error text belong to its own latest run.
 */
#include "engine/aptutils.h"

#include "engine/aptsourcescache.h"
#include "engine/engineconstants.h"
#include "engine/validation.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtConcurrent>

#include <functional>

namespace {

// Every apt-cache run first builds its view of all the sources (without a cache file that is most of its
// time), and a name costs little beside it: the names go in about one run per pool thread, side by side,
// each with at least minimumNamesPerQuery and at most maximumNamesPerQuery names (which keeps an argument
// list, a foreign architecture's qualified names included, far below the system's limit).
constexpr int minimumNamesPerQuery = 150;
// Must stay at or above minimumNamesPerQuery, because qBound in chunks() takes the two as its
// lower and upper limits.
constexpr int maximumNamesPerQuery = 2000;

// The component is left out of the key, so a version listed in two components of one suite gives
// two equal entries, which the tables then merge. The three values are filled in by one arg()
// call, so a percent sign inside a URI is not taken for a placeholder.
QString sourceKey(const QRegularExpressionMatch &match)
{
    return QStringLiteral("%1 %2 %3")
        .arg(match.captured(QStringLiteral("src")), match.captured(QStringLiteral("name")),
             match.captured(QStringLiteral("arch")));
}

// The indexes of this architecture answer for it; no architecture (or "all") takes every index.
bool acceptsArchitecture(const QString &wanted, const QString &indexArchitecture)
{
    return wanted.isEmpty() || wanted == QLatin1String("all") || wanted == indexArchitecture;
}

// "name" or "name:arch" as apt prints it: the name, and whether it carried an architecture.
QString packageNameOf(const QString &text, bool *qualified)
{
    // "zlib1g:i386" has its colon at 6 and gives "zlib1g", qualified; "zlib1g" has none and comes
    // back whole. Callers that don't need the flag pass null.
    const int colon = text.indexOf(QLatin1Char(':'));
    if (qualified) {
        *qualified = colon >= 0;
    }
    return colon < 0 ? text : text.left(colon);
}

// Splits the names in their order, the last part taking the remainder. An empty list gives no
// parts at all, so callers deal with that case beforehand.
QList<QStringList> chunks(const QStringList &names)
{
    const int threads = qMax(1, QThreadPool::globalInstance()->maxThreadCount());
    // The division rounds up, so there are no more parts than threads unless the upper limit cuts
    // in. With 8 threads, 400 names would be 50 a run, raised to 150, giving runs of 150, 150 and
    // 100; 40000 names would be 5000 a run, cut to 2000, giving 20 runs that take turns on the
    // pool.
    const int perRun =
        qBound(minimumNamesPerQuery, (names.size() + threads - 1) / threads, maximumNamesPerQuery);
    QList<QStringList> result;
    for (int i = 0; i < names.size(); i += perRun) {
        result.append(names.mid(i, perRun));
    }
    return result;
}

// Keeps the first of each repeated name, so that no name is sent to apt twice. The result may be
// empty, and the callers then return before running apt-cache.
QStringList validNames(const QStringList &names)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &name : names) {
        if (Validation::isPackageName(name) && !seen.contains(name)) {
            seen.insert(name);
            result.append(name);
        }
    }
    return result;
}

// A POSIX extended regular expression that matches the text literally.
QString literalExpression(const QString &text)
{
    // The backslash is in the set too, so one in the text is escaped like the others. "g++"
    // becomes "g\+\+"; unescaped, the plus signs would be read as repetition.
    static const QString special = QStringLiteral("\\.[]()*+?{}|^$");
    QString result;
    for (const QChar c : text) {
        if (special.contains(c)) {
            result += QLatin1Char('\\');
        }
        result += c;
    }
    return result;
}

} // namespace

// Until setWorkingDirectory() is called, queries run in the directory that was current when the
// object was made.
AptUtils::AptUtils(QObject *parent)
    : ProcessUtils(parent)
    , m_workDir(QDir::currentPath())
{
}

// Defined here because the header only forward-declares QTemporaryFile, and unique_ptr needs the
// complete type to delete it. Destroying the object also removes a custom sources list that is
// still set.
AptUtils::~AptUtils() = default;

const QRegularExpression &AptUtils::sourceExpression()
{
    // Not anchored, so the priority in front of a policy line is skipped. In "500 URI
    // bookworm/main amd64 Packages" the suite is "bookworm", the component "main" and the
    // architecture "amd64". The suite is greedy and ends at the last slash: "stable/updates/main"
    // gives "stable/updates" and "main". The dpkg status file has no URI scheme, so a version
    // known only from there gets no source.
    static const QRegularExpression expression(
        QStringLiteral("(?<src>(http|https|ftp|file):\\/\\S+)\\s+(?<name>\\S+)\\/(?<component>\\S+)\\s+"
                       "(?<arch>\\S+)\\s"));
    return expression;
}

bool AptUtils::splitSourceKey(const QString &key, QString *uri, QString *suite, QStringList *architectures)
{
    const QStringList parts = key.split(QLatin1Char(' '));
    // The outputs are untouched when this fails. Splitting at single spaces makes empty parts
    // where spaces repeat or trail; the loop below drops those after the suite, so the
    // architecture list can be empty although the result is true.
    if (parts.size() < 3) {
        return false;
    }
    *uri = parts.at(0);
    *suite = parts.at(1);
    architectures->clear();
    for (int i = 2; i < parts.size(); ++i) {
        const QString architecture = parts.at(i).trimmed();
        if (!architecture.isEmpty()) {
            architectures->append(architecture);
        }
    }
    return true;
}

QStringList AptUtils::customListOptions() const
{
    // Callers append the result without checking: an empty list simply leaves the run with the
    // machine's own sources.
    if (!m_customSourcesList) {
        return QStringList();
    }
    // apt takes each override as a pair of arguments, "-o" and then "name=value". The list is
    // already closed by now, but its name stays valid for as long as the QTemporaryFile exists.
    const QString o = QStringLiteral("-o");
    // Only the listed sources: no sources.list.d either, and no cache file built from this list is written
    // over the machine's own.
    return {
        o, QStringLiteral("%1=%2").arg(EngineConstants::sourceListOption, m_customSourcesList->fileName()),
        o, QStringLiteral("Dir::Etc::sourceparts=-"),
        o, QStringLiteral("Dir::Cache::pkgcache="),
        o, QStringLiteral("Dir::Cache::srcpkgcache=")};
}

bool AptUtils::runQuery(const QString &program, const QStringList &arguments, bool withCustomList)
{
    QStringList all = arguments;
    if (withCustomList) {
        all += customListOptions();
    }
    // The flag is set only around this one run and cleared right after it, so that it does not
    // carry over to a later run on the same object, such as a download. Callers read
    // standardOutput() directly afterwards.
    ProcessUtils::setStopFlag(m_queryStopFlag);
    const bool ok = run(program, all, m_workDir);
    ProcessUtils::setStopFlag(nullptr);
    return ok;
}

QString AptUtils::nativeArchitecture()
{
    // Only a successful run counts as an answer, so a failed or stopped apt-config is asked again
    // at the next call. A successful run with an unusable answer is remembered as empty, and an
    // empty value differs from every named architecture, so those are then all queried as foreign
    // ones.
    if (!m_nativeArchitectureKnown) {
        if (runQuery(QStringLiteral("apt-config"),
                     {QStringLiteral("dump"), QStringLiteral("--no-empty"), QStringLiteral("--format"),
                      QStringLiteral("%v%n"), QStringLiteral("APT::Architecture")},
                     false)) {
            const QString architecture = standardOutput().trimmed();
            m_nativeArchitecture = Validation::isArchiveWord(architecture) ? architecture : QString();
            m_nativeArchitectureKnown = true;
        }
    }
    return m_nativeArchitecture;
}

QStringList AptUtils::queryNames(const QStringList &names, const QString &architecture)
{
    // The plain name gives the machine's own architecture and the architecture-"all" packages, which apt
    // files under it; "name:arch" gives a foreign architecture.
    const bool qualify = Validation::isArchiveWord(architecture) && architecture != QLatin1String("all") &&
                         architecture != nativeArchitecture();
    // For "zlib1g" and i386 on an amd64 machine this gives "zlib1g" and "zlib1g:i386". The plain
    // name is needed even then, because architecture-"all" packages are listed under it. The amd64
    // versions it brings along are filtered out in versionTables() by the architecture of their
    // index.
    QStringList arguments;
    for (const QString &name : names) {
        arguments.append(name);
        if (qualify) {
            arguments.append(name + QLatin1Char(':') + architecture);
        }
    }
    return arguments;
}

bool AptUtils::runNameQueries(const QString &verb, const QStringList &names, const QString &architecture,
                              QStringList *outputs)
{
    const QList<QStringList> parts = chunks(names);
    QList<QStringList> argumentLists;
    // queryNames() may run apt-config on this object to learn the native architecture. Building
    // every argument list before runQueries() starts keeps that run apart from the first part,
    // which uses the same runner.
    for (const QStringList &part : parts) {
        argumentLists.append(QStringList{verb} + queryNames(part, architecture) + customListOptions());
    }
    return runQueries(argumentLists, outputs);
}

bool AptUtils::runQueries(const QList<QStringList> &argumentLists, QStringList *outputs)
{
    // Cleared at the start so that queryError() and queryStopped() describe this call and not an
    // earlier one.
    m_queryError.clear();
    m_queryStopped = false;
    struct Result
    {
        bool ok = false;
        bool stopped = false;
        QString output;
        QString error;
    };
    // The first part runs on this runner, so that standardError() and wasStopped() tell of a failure as
    // for a single run; the others on runners of their own, side by side.
    const std::atomic<bool> *stopFlag = m_queryStopFlag;
    // Only index 0 uses this object, so no two threads share a runner. All parts watch the same
    // stop flag, so one stop reaches every run. Capturing argumentLists by reference works because
    // the mapping below blocks until every part is done.
    auto runPart = [this, stopFlag, &argumentLists](int index) {
        ProcessUtils other;
        ProcessUtils &runner = index == 0 ? static_cast<ProcessUtils &>(*this) : other;
        runner.setStopFlag(stopFlag);
        Result result;
        result.ok = runner.run(EngineConstants::aptCacheProgram, argumentLists.at(index), m_workDir);
        runner.setStopFlag(nullptr);
        // Copied out before returning, since the runner of a later part ends with this call.
        result.stopped = runner.wasStopped();
        result.output = runner.standardOutput();
        result.error = runner.standardError();
        return result;
    };
    // The mapping goes over indexes instead of the argument lists, so that a part knows whether it
    // is the first. Results come back in index order, whichever run ends first.
    QVector<int> indexes;
    for (int i = 0; i < argumentLists.size(); ++i) {
        indexes.append(i);
    }
    // The calling thread takes part, so this never waits for a pool thread that a job holds.
    const QList<Result> results =
        indexes.size() == 1
            ? QList<Result>{runPart(0)}
            : QtConcurrent::blockingMapped<QList<Result>>(indexes, std::function<Result(int)>(runPart));
    bool ok = true;
    // The error text is that of the first failed part in order, while a stop in whichever failed
    // part marks the whole query as stopped. Outputs of the successful parts are still appended,
    // so a caller must check the return value before using them.
    for (const Result &result : results) {
        if (!result.ok) {
            if (ok) {
                m_queryError = result.error;
            }
            m_queryStopped = m_queryStopped || result.stopped;
            ok = false;
            continue;
        }
        outputs->append(result.output);
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------------------
// The machine's apt sources

bool AptUtils::readSources(QList<QPair<QString, SourceInfo>> *sources, bool refresh, QString *error)
{
    // apt-cache policy runs once per process and again only when the machine's sources or lists changed.
    QList<AptSourcesCache::Source> cached;
    if (!AptSourcesCache::sources(refresh, m_workDir, &cached, error)) {
        return false;
    }
    for (const AptSourcesCache::Source &source : qAsConst(cached)) {
        const SourceInfo info{source.architectures, source.components};
        sources->append({source.key, info});
        // Remembered for createCustomSourcesList(), which needs it to tell architectures from
        // components. A source asked again replaces its earlier entry; other entries stay.
        m_knownSources.insert(source.key, info);
    }
    return true;
}

QStringList AptUtils::aptRepositories(bool withComponents, bool refresh)
{
    QList<QPair<QString, SourceInfo>> sources;
    QString error;
    if (!readSources(&sources, refresh, &error)) {
        emit critical(tr("Apt error"), error);
        return QStringList();
    }
    QStringList result;
    for (const auto &source : qAsConst(sources)) {
        // The order matters to createCustomSourcesList(), which reads the URI and suite from the
        // first two words and sorts out the rest. With components a text reads "URI bookworm amd64
        // i386 main contrib"; without them it names a source but is not enough for a custom list
        // line.
        QStringList words{source.first};
        words += source.second.architectures;
        if (withComponents) {
            words += source.second.components;
        }
        result.append(words.join(QLatin1Char(' ')));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Versions and providers

bool AptUtils::versionTables(const QStringList &names, const QString &architecture,
                             QHash<QString, QList<SourceVersion>> *tables)
{
    // Reset here as well as in runQueries(), because the early return below never gets there.
    m_queryStopped = false;
    const QStringList wanted = validNames(names);
    for (const QString &name : wanted) {
        // Each valid name gets its empty entry before apt runs, so the entries exist even after a
        // failure. Only the return value tells "apt knows nothing of it" from "apt could not be
        // asked".
        tables->insert(name, QList<SourceVersion>());
    }
    // apt-cache policy without names would list the sources instead of versions, so an empty list
    // must not reach it.
    if (wanted.isEmpty() || (!architecture.isEmpty() && !Validation::isArchiveWord(architecture))) {
        return true;
    }
    QStringList outputs;
    if (!runNameQueries(QStringLiteral("policy"), wanted, architecture, &outputs)) {
        return false;
    }
    const QSet<QString> asked(wanted.cbegin(), wanted.cend());
    for (const QString &output : qAsConst(outputs)) {
        // apt also lists packages that a name matched as a pattern, which are left out.
        readPolicy(output,
                   [&](const QString &name, const SourceVersion &entry, const QString &indexArchitecture) {
                       if (!asked.contains(name) || !acceptsArchitecture(architecture, indexArchitecture)) {
                           return;
                       }
                       QList<SourceVersion> &table = (*tables)[name];
                       // Repeats come from one version in several components, or from a name
                       // answered both plain and qualified. Appending keeps apt's order, newest
                       // first, which packageVersions() depends on.
                       if (!table.contains(entry)) {
                           table.append(entry);
                       }
                   });
    }
    return true;
}

bool AptUtils::prefixVersionTables(const QString &text, const QStringList &architectures,
                                   QHash<QString, QHash<QString, QList<SourceVersion>>> *tables,
                                   QStringList *names)
{
    static const QRegularExpression namePrefix(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9+.-]*$"));
    // Both are cleared before the early return, so a text that runs nothing leaves no old error
    // behind.
    m_queryError.clear();
    m_queryStopped = false;
    QStringList wanted;
    for (const QString &architecture : architectures) {
        if (Validation::isArchiveWord(architecture) && !wanted.contains(architecture)) {
            wanted.append(architecture);
            tables->insert(architecture, {});
        }
    }
    // A text that cannot begin a package name finds nothing; the pattern never reads as an option.
    if (wanted.isEmpty() || !namePrefix.match(text).hasMatch()) {
        return true;
    }
    // The plain pattern gives the machine's architecture, the architecture-"all" packages (in the indexes of
    // every architecture) and whatever apt lists without ":arch"; "pattern:arch" the packages of a foreign
    // one.
    const QString pattern = QLatin1Char('^') + literalExpression(text);
    QList<QStringList> argumentLists{QStringList{QStringLiteral("policy"), pattern} + customListOptions()};
    // Asked before runQueries(), since it may need a run of its own on this object.
    const QString native = nativeArchitecture();
    for (const QString &architecture : qAsConst(wanted)) {
        // "all" needs no run of its own, as the plain pattern covers it. For "lib" and i386 on an
        // amd64 machine the second run asks for "^lib.*:i386".
        if (architecture != QLatin1String("all") && architecture != native) {
            argumentLists.append(
                QStringList{QStringLiteral("policy"), pattern + QStringLiteral(".*:") + architecture} +
                customListOptions());
        }
    }
    QStringList outputs;
    if (!runQueries(argumentLists, &outputs)) {
        return false;
    }
    QSet<QString> found;
    for (const QString &output : qAsConst(outputs)) {
        readPolicy(output,
                   [&](const QString &name, const SourceVersion &entry, const QString &indexArchitecture) {
                       if (!name.startsWith(text)) {
                           return;
                       }
                       // One entry can serve several architectures: a version from an i386 index
                       // goes under "i386" and, when that was asked too, under "all", which
                       // accepts every index.
                       for (const QString &architecture : qAsConst(wanted)) {
                           if (!acceptsArchitecture(architecture, indexArchitecture)) {
                               continue;
                           }
                           QList<SourceVersion> &table = (*tables)[architecture][name];
                           if (!table.contains(entry)) {
                               table.append(entry);
                               found.insert(name);
                           }
                       }
                   });
    }
    *names = QStringList(found.cbegin(), found.cend());
    // A QSet has no fixed order, so sorting makes the result repeatable. On the earlier returns
    // *names is left as the caller passed it.
    names->sort();
    return true;
}

// Walks the output as a small state machine: a package heading, then "Version table:", then
// version lines, each followed by the indexes that offer it. The callback runs once per index
// line, with the version last seen above it.
void AptUtils::readPolicy(
    const QString &output,
    const std::function<void(const QString &, const SourceVersion &, const QString &)> &entry) const
{
    // Takes exactly two words, the second a whole number, after an optional "***" that marks the
    // installed version: " *** 1.2-3 500" gives "1.2-3". Pins can make the priority negative.
    static const QRegularExpression versionLine(
        QStringLiteral("^\\s+(?:\\*\\*\\*\\s+)?(?<version>\\S+)\\s+(?<priority>-?\\d+)$"));
    // One section per package ("name:" or "name:arch:").
    QString current;
    bool qualified = false;
    bool inTable = false;
    QString version;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.isEmpty()) {
            continue;
        }
        // Text in the first column ends the section before it. A heading such as "Package files:"
        // contains a space, so it opens no section and the indented lines below it are skipped.
        if (!line.at(0).isSpace()) {
            current.clear();
            inTable = false;
            version.clear();
            if (line.endsWith(QLatin1Char(':')) && !line.contains(QLatin1Char(' '))) {
                // The closing colon goes first; otherwise "zlib1g:" would count as qualified.
                // "zlib1g:i386:" becomes "zlib1g:i386" and then "zlib1g" with the flag set.
                current = packageNameOf(line.chopped(1), &qualified);
            }
            continue;
        }
        if (current.isEmpty()) {
            continue;
        }
        if (!inTable) {
            // Skips the lines between the heading and the table, such as the installed and
            // candidate versions.
            inTable = line.trimmed() == QLatin1String("Version table:");
            continue;
        }
        const QRegularExpressionMatch source = sourceExpression().match(line);
        if (source.hasMatch()) {
            if (!version.isEmpty()) {
                entry(current, SourceVersion{sourceKey(source), version, qualified},
                      source.captured(QStringLiteral("arch")));
            }
            continue;
        }
        const QRegularExpressionMatch versionMatch = versionLine.match(line);
        if (versionMatch.hasMatch()) {
            version = versionMatch.captured(QStringLiteral("version"));
            if (!Validation::isVersion(version)) {
                // Clearing it makes the index lines that follow be ignored, so they are not
                // credited to an unusable version or to the one before it.
                version.clear();
            }
        }
    }
}

bool AptUtils::providerTables(const QStringList &names, const QString &architecture,
                              QHash<QString, QList<Provider>> *providers)
{
    // Reads lines such as "postfix 3.7-1 (= 2.0)", where "2.0" is the provided version. "(= )" or
    // no bracket leaves that empty, meaning an unversioned Provides.
    static const QRegularExpression providerLine(
        QStringLiteral("^(?<name>[a-z0-9][a-z0-9+.-]*(?::[a-z0-9][a-z0-9._-]*)?)\\s+(?<version>\\S+)"
                       "(?:\\s+\\(=\\s*(?<provided>[^)\\s]*)\\s*\\))?\\s*$"));
    m_queryStopped = false;
    const QStringList wanted = validNames(names);
    for (const QString &name : wanted) {
        providers->insert(name, QList<Provider>());
    }
    if (wanted.isEmpty() || (!architecture.isEmpty() && !Validation::isArchiveWord(architecture))) {
        return true;
    }
    QStringList outputs;
    if (!runNameQueries(QStringLiteral("showpkg"), wanted, architecture, &outputs)) {
        return false;
    }
    const QSet<QString> asked(wanted.cbegin(), wanted.cend());
    for (const QString &output : qAsConst(outputs)) {
        QString current;
        bool inReverseProvides = false;
        const QStringList lines = output.split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            // Each package has its own section, and only its "Reverse Provides:" part is read, up
            // to the next "Package: " line. The 9 below is the length of that prefix. A section
            // for a name not asked for leaves current empty and is skipped whole.
            if (line.startsWith(QLatin1String("Package: "))) {
                const QString name = packageNameOf(line.mid(9).trimmed(), nullptr);
                current = asked.contains(name) ? name : QString();
                inReverseProvides = false;
                continue;
            }
            if (current.isEmpty()) {
                continue;
            }
            if (line.startsWith(QLatin1String("Reverse Provides:"))) {
                inReverseProvides = true;
                continue;
            }
            if (!inReverseProvides) {
                continue;
            }
            const QRegularExpressionMatch match = providerLine.match(line);
            if (!match.hasMatch()) {
                continue;
            }
            Provider provider;
            provider.name = packageNameOf(match.captured(QStringLiteral("name")), &provider.qualified);
            provider.version = match.captured(QStringLiteral("version"));
            provider.providedVersion = match.captured(QStringLiteral("provided"));
            // An empty provided version is valid here, but an unusable one drops the whole line,
            // so an unusable version is not mistaken for an unversioned Provides.
            if (!Validation::isVersion(provider.version) ||
                (!provider.providedVersion.isEmpty() && !Validation::isVersion(provider.providedVersion))) {
                continue;
            }
            QList<Provider> &list = (*providers)[current];
            if (!list.contains(provider)) {
                list.append(provider);
            }
        }
    }
    return true;
}

QMap<QString, FoundVersion> AptUtils::packageVersions(const QString &name, const QString &architecture)
{
    QMap<QString, FoundVersion> result;
    if (!Validation::isPackageName(name)) {
        return result;
    }
    QHash<QString, QList<SourceVersion>> tables;
    // A failure gives the same empty map as an unknown package; queryStopped() and queryError()
    // tell them apart.
    if (!versionTables({name}, architecture, &tables)) {
        return result;
    }
    // apt lists the newest version first; each source answers with the newest it offers.
    for (const SourceVersion &entry : tables.value(name)) {
        // If one source offers 2.0 and 1.9, the 2.0 entry comes first and the 1.9 one is skipped.
        if (!result.contains(entry.source)) {
            FoundVersion found;
            found.version = entry.version;
            found.status = DEPENDS_UNDEFINED;
            result.insert(entry.source, found);
        }
    }
    return result;
}

QStringList AptUtils::reverseProvides(const QString &name)
{
    if (!Validation::isPackageName(name)) {
        return QStringList();
    }
    QHash<QString, QList<Provider>> providers;
    if (!providerTables({name}, QString(), &providers)) {
        // A stop was asked for by the caller, so it ends quietly with an empty list instead of an
        // error message.
        if (!queryStopped()) {
            emit critical(tr("apt-cache: error showing package %1 info").arg(name), queryError());
        }
        return QStringList();
    }
    QStringList result;
    for (const Provider &provider : providers.value(name)) {
        // A provider listed in several versions, or for several architectures, is named once.
        if (!result.contains(provider.name)) {
            result.append(provider.name);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Candidates, search, download

QStringList AptUtils::fieldValues(const QString &field, const QStringList &lines) const
{
    // The field name is escaped to be taken literally, and the anchor keeps "Version" from
    // matching a line that starts with "Standards-Version:".
    const QRegularExpression expression(QStringLiteral("^%1:.*$").arg(QRegularExpression::escape(field)));
    const QString prefix = field + QLatin1Char(':');
    QStringList values;
    for (const QString &line : lines) {
        if (expression.match(line).hasMatch()) {
            QString value = line;
            value.remove(prefix);
            values.append(value.trimmed());
        }
    }
    return values;
}

QList<PackageInfo> AptUtils::packages(const QString &name)
{
    QList<PackageInfo> result;
    if (!Validation::isPackageName(name)) {
        return result;
    }
    if (!runQuery(EngineConstants::aptProgram, {QStringLiteral("show"), name, QStringLiteral("-a")}, true)) {
        return result;
    }
    static const QRegularExpression fieldLine(QStringLiteral("^(?<field>[A-Za-z0-9-]+):\\s?(?<value>.*)$"));
    // Stanza by stanza: a blank line or a new Package line begins the next one.
    QList<QHash<QString, QString>> stanzas;
    QHash<QString, QString> stanza;
    const QStringList lines = standardOutput().split(QLatin1Char('\n'));
    // Does nothing for an empty stanza, so several blank lines in a row add no empty records.
    auto finish = [&] {
        if (!stanza.isEmpty()) {
            stanzas.append(stanza);
            stanza.clear();
        }
    };
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty()) {
            finish();
            continue;
        }
        // Indented lines continue the field above, for example a long description; only a field's
        // first line is kept.
        if (line.at(0).isSpace()) {
            continue;
        }
        const QRegularExpressionMatch match = fieldLine.match(line);
        if (!match.hasMatch()) {
            continue;
        }
        const QString field = match.captured(QStringLiteral("field"));
        if (field == EngineConstants::packageField && stanza.contains(field)) {
            finish();
        }
        // The first value of a repeated field wins.
        if (!stanza.contains(field)) {
            stanza.insert(field, match.captured(QStringLiteral("value")).trimmed());
        }
    }
    // The last stanza may end without a blank line after it, so it is stored here.
    finish();

    for (const QHash<QString, QString> &entry : qAsConst(stanzas)) {
        const QString package = packageNameOf(entry.value(EngineConstants::packageField), nullptr);
        const QString version = entry.value(EngineConstants::versionField);
        // The pattern wants white space after the architecture, but the values were trimmed; the
        // added line break lets it match when the architecture is the last word.
        const QRegularExpressionMatch source =
            sourceExpression().match(entry.value(QStringLiteral("APT-Sources")) + QLatin1Char('\n'));
        if (package != name || !Validation::isVersion(version) || !source.hasMatch()) {
            continue;
        }
        PackageInfo info;
        info.name = package;
        info.version = version;
        // This is the architecture of the index, not of the package: an architecture-"all" package
        // found in an amd64 index is recorded as amd64.
        info.architecture = source.captured(QStringLiteral("arch"));
        info.source = sourceKey(source);
        info.dependsStatus = DEPENDS_UNDEFINED;
        result.append(info);
    }
    return result;
}

QStringList AptUtils::searchPackages(const QString &text)
{
    QStringList result;
    // The text is the beginning of a name; it is never an option and is matched literally.
    if (text.isEmpty() || text.startsWith(QLatin1Char('-')) || text.contains(QLatin1Char('\n'))) {
        return result;
    }
    // Runs without the custom list, so a search covers the machine's own sources even while one is
    // set.
    runQuery(EngineConstants::aptProgram,
             {QStringLiteral("search"), QStringLiteral("--names-only"),
              QLatin1Char('^') + literalExpression(text)},
             false);
    const QStringList lines = standardOutput().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // A result line looks like "vim/stable 2:9.0-1 amd64", and the part before the slash is
        // the name. Headings, blank lines and indented descriptions normally fail this test.
        if (!line.startsWith(text)) {
            continue;
        }
        const QString name = line.section(QLatin1Char('/'), 0, 0);
        if (!name.isEmpty()) {
            result.append(name);
        }
    }
    return result;
}

QString AptUtils::downloadPackage(const QString &name, const QString &version, const QString &architecture,
                                  const QString &directory)
{
    if (!Validation::isPackageName(name) || !Validation::isVersion(version) ||
        !Validation::isArchiveWord(architecture) || directory.isEmpty()) {
        emit critical(
            tr("Apt: download package %1 error").arg(name),
            tr("Not a package that can be downloaded: name \"%1\", version \"%2\", architecture \"%3\".")
                .arg(name, version, architecture));
        return QString();
    }
    // A download must run to its end, so it gets no stop flag. It runs in the target directory
    // because apt download writes into the current one.
    ProcessUtils::setStopFlag(nullptr);
    if (!run(EngineConstants::aptProgram,
             {QStringLiteral("download"), QStringLiteral("%1:%2=%3").arg(name, architecture, version)},
             directory)) {
        emit critical(tr("Apt: download package %1 error").arg(name), standardError());
        return QString();
    }
    // apt names the file name_version_arch.deb, with the colon of an epoch written as "%3a".
    QString encoded = version;
    encoded.replace(QLatin1Char(':'), QStringLiteral("%3a"));
    const QDir dir(directory);
    // An architecture-"all" package is requested with the given architecture, but its file name
    // ends in "_all", so both are tried, each with both suffixes.
    for (const QString &arch : {architecture, QStringLiteral("all")}) {
        for (const QString &suffix : {QStringLiteral(".deb"), QStringLiteral(".udeb")}) {
            // All four values must go into one arg() call: version "2:9.0-1" is by now
            // "2%3a9.0-1", and a chained arg() would take its "%3" for a placeholder. The result
            // here is "vim_2%3a9.0-1_amd64.deb".
            const QFileInfo file(dir.filePath(QStringLiteral("%1_%2_%3%4").arg(name, encoded, arch, suffix)));
            if (file.isFile() && !file.isSymLink()) {
                return file.canonicalFilePath();
            }
        }
    }
    return QString();
}

// ---------------------------------------------------------------------------------------------------------
// The temporary sources list

bool AptUtils::createCustomSourcesList(const QStringList &sources)
{
    // Brackets and white space are refused because they would change how apt splits the line:
    // brackets enclose its options and spaces part its fields.
    static const QRegularExpression uriExpression(QStringLiteral("^(http|https|ftp|file):/[^\\s\\[\\]]+$"));
    static const QRegularExpression suiteExpression(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._~+/-]*$"));
    // The old list goes first, so each false return below leaves no list set, and not an outdated
    // one.
    removeCustomSourcesList();

    bool askedApt = false;
    QStringList lines;
    for (const QString &text : sources) {
        const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (words.size() < 3 || !uriExpression.match(words.at(0)).hasMatch() ||
            !suiteExpression.match(words.at(1)).hasMatch() || words.at(1).contains(QLatin1String(".."))) {
            return false;
        }
        const QString key = words.at(0) + QLatin1Char(' ') + words.at(1);
        // apt is asked at most once per call, however many sources are unknown. If that fails, the
        // words are sorted with what is already known.
        if (!m_knownSources.contains(key) && !askedApt) {
            askedApt = true;
            QList<QPair<QString, SourceInfo>> known;
            QString error;
            readSources(&known, false, &error);
        }
        // Architectures are options of the line, components follow the suite.
        QSet<QString> anyArchitecture;
        for (const SourceInfo &info : qAsConst(m_knownSources)) {
            for (const QString &architecture : info.architectures) {
                anyArchitecture.insert(architecture);
            }
        }
        const SourceInfo info = m_knownSources.value(key);
        QStringList architectures;
        QStringList components;
        for (int i = 2; i < words.size(); ++i) {
            const QString &word = words.at(i);
            if (!Validation::isArchiveWord(word)) {
                return false;
            }
            // The source's own architectures decide first, then its own components, and only then
            // the architectures of other sources; a word unknown everywhere is a component. "URI
            // bookworm amd64 main" with amd64 known becomes "deb [arch=amd64] URI bookworm main".
            const bool isArchitecture = info.architectures.contains(word) ||
                                        (!info.components.contains(word) && anyArchitecture.contains(word));
            (isArchitecture ? architectures : components).append(word);
        }
        if (components.isEmpty()) {
            return false;
        }
        QString entry;
        if (!architectures.isEmpty()) {
            entry = QStringLiteral("[arch=%1] ").arg(architectures.join(QLatin1Char(',')));
        }
        entry += QStringLiteral("%1 %2 %3").arg(words.at(0), words.at(1), components.join(QLatin1Char(' ')));
        lines.append(entry);
    }

    // Held in a local pointer until everything is written: a failed step returns, the pointer
    // deletes the file, and no partial list is ever set.
    auto file = std::make_unique<QTemporaryFile>(
        QStringLiteral("%1/%2").arg(QStandardPaths::writableLocation(QStandardPaths::TempLocation),
                                    EngineConstants::customSourcesTemplate));
    if (!file->open()) {
        return false;
    }
    for (const QString &entry : qAsConst(lines)) {
        const QByteArray data = QStringLiteral("deb %1\n").arg(entry).toLocal8Bit();
        if (file->write(data) != data.size()) {
            return false;
        }
    }
    // Writes are buffered, so a full disk may show only here.
    if (!file->flush()) {
        return false;
    }
    // Closing keeps the file on disk, where apt reads it by name; it is removed together with the
    // object.
    file->close();
    m_customSourcesList = std::move(file);
    return true;
}

void AptUtils::removeCustomSourcesList()
{
    // Deleting the QTemporaryFile removes the file from disk too, and later queries see the
    // machine's own sources again. Does nothing when no list is set.
    m_customSourcesList.reset();
}
