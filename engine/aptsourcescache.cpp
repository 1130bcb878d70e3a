/*
 * Answers which package sources apt has by running apt-cache policy and parsing its output, and
 * keeps that answer until something apt reads seems to have changed. Change is judged by stamps,
 * byte strings made from the names and lstat data of the paths that apt-config reports; the files
 * themselves are not opened. One stamp decides whether the paths must be asked for again, a second
 * whether the parsed list still holds. Entries are kept per value of APT_CONFIG, and one mutex is
 * held for the whole lookup, tool runs included, so concurrent callers wait and then find the
 * fresh entry.
 */
#include "engine/aptsourcescache.h"

#include "engine/aptutils.h"
#include "engine/engineconstants.h"
#include "engine/processutils.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <mutex>
#include <sys/stat.h>

namespace {

// Where apt keeps what the cache depends on, as apt-config reports it.
struct Places
{
    // The order matters, since the stamp functions pick by position: the sources list first, apt's
    // main configuration file second.
    QStringList files;
    // Their entries count too (a file edited in place leaves its directory's time alone).
    QStringList directories;
};

// Two layers: configStamp vouches for places, stamp for sources. valid is false until a policy run
// has succeeded with known places.
struct Entry
{
    bool placesKnown = false;
    Places places;
    QByteArray configStamp;
    bool valid = false;
    QByteArray stamp;
    QList<AptSourcesCache::Source> sources;
};

// Guards both the entries and the run counter.
std::mutex s_mutex;
QHash<QByteArray, Entry> s_entries;
int s_policyRuns = 0;

// A path that lstat cannot read adds just its name and the semicolon, so a file that appears or
// vanishes changes the stamp as well. Size and inode tell apart files whose times are equal.
void stampPath(const QString &path, QByteArray *stamp)
{
    struct stat info;
    stamp->append(QFile::encodeName(path));
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        stamp->append(':' + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.' +
                      QByteArray::number(qlonglong(info.st_mtim.tv_nsec)) + ':' +
                      QByteArray::number(qlonglong(info.st_size)) + ':' +
                      QByteArray::number(qulonglong(info.st_ino)));
    }
    stamp->append(';');
}

// Directories in the second list count by their own data, those in withEntries by the files
// directly inside them. Names are sorted so that an unchanged state gives the same bytes each
// time.
QByteArray stampOf(const QStringList &files, const QStringList &directories, const QStringList &withEntries)
{
    QByteArray stamp;
    for (const QString &file : files) {
        stampPath(file, &stamp);
    }
    for (const QString &directory : directories) {
        stampPath(directory, &stamp);
    }
    for (const QString &directory : withEntries) {
        const QStringList names = QDir(directory).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names) {
            stampPath(directory + QLatin1Char('/') + name, &stamp);
        }
    }
    return stamp;
}

// apt-config shell: the places of the sources, the lists and apt's configuration.
bool readPlaces(const QString &workingDirectory, Places *places)
{
    ProcessUtils config;
    if (!config.run(QStringLiteral("apt-config"),
                    {QStringLiteral("shell"), QStringLiteral("SOURCES"),
                     QStringLiteral("Dir::Etc::sourcelist/f"), QStringLiteral("PARTS"),
                     QStringLiteral("Dir::Etc::sourceparts/d"), QStringLiteral("LISTS"),
                     QStringLiteral("Dir::State::lists/d"), QStringLiteral("MAIN"),
                     QStringLiteral("Dir::Etc::main/f"), QStringLiteral("CONFPARTS"),
                     QStringLiteral("Dir::Etc::parts/d")},
                    workingDirectory)) {
        return false;
    }
    // Matches lines such as SOURCES='/etc/apt/sources.list', giving the name SOURCES and the path
    // between the quotes.
    static const QRegularExpression line(QStringLiteral("^(?<name>[A-Z]+)='(?<value>[^']*)'$"),
                                         QRegularExpression::MultilineOption);
    QHash<QString, QString> values;
    auto it = line.globalMatch(config.standardOutput());
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        values.insert(match.captured(QStringLiteral("name")), match.captured(QStringLiteral("value")));
    }
    const auto clean = [](const QString &path) { return path.isEmpty() ? path : QDir::cleanPath(path); };
    places->files = QStringList{clean(values.value(QStringLiteral("SOURCES"))),
                                clean(values.value(QStringLiteral("MAIN")))};
    // The order is fixed here too: source parts, lists, configuration parts. A name missing from
    // the output leaves an empty string, so later positions do not shift.
    places->directories = QStringList{clean(values.value(QStringLiteral("PARTS"))),
                                      clean(values.value(QStringLiteral("LISTS"))),
                                      clean(values.value(QStringLiteral("CONFPARTS")))};
    return true;
}

// The size checks cover places that were never read; the stamp then rests on the APT_CONFIG file
// alone. The parts directory is passed twice, for its own time and for its entries.
QByteArray configStamp(const QByteArray &aptConfig, const Places &places)
{
    QStringList files;
    if (!aptConfig.isEmpty()) {
        files.append(QFile::decodeName(aptConfig));
    }
    if (places.files.size() > 1) {
        files.append(places.files.at(1));
    }
    const QStringList parts =
        places.directories.size() > 2 ? QStringList{places.directories.at(2)} : QStringList();
    return stampOf(files, parts, parts);
}

// The lists directory counts by its own data only: adding, removing or renaming a file in it
// changes its time. mid() yields empty lists when the places are unknown.
QByteArray sourcesStamp(const Places &places)
{
    const QStringList sourceParts = places.directories.mid(0, 1);
    return stampOf(places.files.mid(0, 1), places.directories.mid(0, 2), sourceParts);
}

} // namespace

// Lines with the same src and name become one source, in order of first appearance. For example,
// amd64 main, amd64 contrib and i386 main end as architectures i386, amd64 and components main,
// contrib.
QList<AptSourcesCache::Source> AptSourcesCache::parse(const QString &output)
{
    QList<Source> sources;
    QHash<QString, int> positions;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = AptUtils::sourceExpression().match(line);
        if (!match.hasMatch()) {
            continue;
        }
        // Both values go into one arg() call, so a percent sequence in the first is not taken for
        // a place marker.
        const QString key = QStringLiteral("%1 %2").arg(match.captured(QStringLiteral("src")),
                                                        match.captured(QStringLiteral("name")));
        const QString architecture = match.captured(QStringLiteral("arch"));
        const QString component = match.captured(QStringLiteral("component"));
        auto position = positions.constFind(key);
        if (position == positions.constEnd()) {
            positions.insert(key, sources.size());
            sources.append(Source{key, {architecture}, {component}});
            continue;
        }
        Source &source = sources[*position];
        if (!source.architectures.contains(architecture)) {
            source.architectures.prepend(architecture);
        }
        if (!source.components.contains(component)) {
            source.components.append(component);
        }
    }
    return sources;
}

// On failure returns false with the tool's error text in *error and leaves *sources untouched.
bool AptSourcesCache::sources(bool refresh, const QString &workingDirectory, QList<Source> *sources,
                              QString *error)
{
    std::lock_guard<std::mutex> locker(s_mutex);
    // apt reads its configuration from APT_CONFIG when that is set: each value is a machine of its own.
    const QByteArray aptConfig = qgetenv("APT_CONFIG");
    Entry &entry = s_entries[aptConfig];
    if (!entry.placesKnown || configStamp(aptConfig, entry.places) != entry.configStamp) {
        entry.valid = false;
        entry.placesKnown = readPlaces(workingDirectory, &entry.places);
        // Stamped again after reading, because the places that the stamp covers may have moved.
        entry.configStamp = configStamp(aptConfig, entry.places);
    }
    // Taken before apt-cache runs: a change while it runs makes the next call ask again.
    const QByteArray stamp = entry.placesKnown ? sourcesStamp(entry.places) : QByteArray();
    // With unknown places no stamp can vouch for the list, so policy runs on every call.
    if (refresh || !entry.valid || !entry.placesKnown || stamp != entry.stamp) {
        ProcessUtils policy;
        ++s_policyRuns;
        if (!policy.run(EngineConstants::aptCacheProgram, {QStringLiteral("policy")}, workingDirectory)) {
            // Drops the old list's validity, so the next call runs policy again even if no stamp
            // changed.
            entry.valid = false;
            *error = policy.standardError();
            return false;
        }
        entry.sources = parse(policy.standardOutput());
        entry.stamp = stamp;
        entry.valid = entry.placesKnown;
    }
    *sources = entry.sources;
    return true;
}

// Counts attempts for all APT_CONFIG values together, failed runs included.
int AptSourcesCache::policyRuns()
{
    std::lock_guard<std::mutex> locker(s_mutex);
    return s_policyRuns;
}
