/*
 * Turns the text of a Packages index into PackageInfo records. read maps the file into memory,
 * cuts it at lines that begin with "Package:" and gives each range to parseRange, on pool threads
 * when there is more than one; joining the partial results in range order keeps the file order.
 * Each range has its own StringPool and Result, so the threads share just the text and the signer
 * table, which they only read. With KeepDependsText the Depends values come back as bytes, index
 * for index with the packages, and a later parseDepends call turns them into dependency maps.
 */
#include "engine/packagesindexreader.h"

#include "engine/dependsparser.h"
#include "engine/stringpool.h"
#include "engine/validation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QtConcurrent>

#include <cstring>

namespace {

// What a range needs besides its text. QtConcurrent::run copies it for each part, but signers
// stays a pointer to the caller's hash; that holds because read waits for every part before it
// returns.
struct Context
{
    QString repoPath;
    // The cleaned repository path with one trailing "/": every file of the index lies below it.
    QString repoPrefix;
    QString architecture;
    QString component;
    const QHash<QString, QString> *signers;
    PackagesIndexReader::DependsMode mode;
};

struct Field
{
    const char *name;
    int length;
};

// The length is tested first because a line is a slice of the index without a terminating zero:
// memcmp must not run past it.
inline bool hasPrefix(const char *line, int length, const char *prefix, int prefixLength)
{
    return length >= prefixLength && std::memcmp(line, prefix, size_t(prefixLength)) == 0;
}

// A field line: an upper-case first letter and a colon further on.
inline bool isFieldLine(const char *line, int length)
{
    // A continuation line starts with a blank and so fails the letter test: "Homepage: x" is a
    // field line, " Homepage: x" is text.
    return length > 0 && line[0] >= 'A' && line[0] <= 'Z' && std::memchr(line + 1, ':', size_t(length - 1));
}

// The line must be at least prefixLength long; callers make sure of it with hasPrefix. The text is
// copied, so the value does not depend on the mapped file.
inline QString valueOf(const char *line, int length, int prefixLength)
{
    return QString::fromUtf8(line + prefixLength, length - prefixLength).trimmed();
}

// The next line from p (without its line end, a "\r" included); p moves past the line feed.
inline bool nextLine(const char *&p, const char *end, const char *&line, int &length)
{
    // False means that nothing is left; a last line without a line feed is still returned. For
    // "abc\r\n" the length is 3 and p ends up behind the "\n".
    if (p >= end) {
        return false;
    }
    const char *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
    const char *lineEnd = newline ? newline : end;
    line = p;
    length = int(lineEnd - p);
    if (length > 0 && line[length - 1] == '\r') {
        --length;
    }
    p = newline ? newline + 1 : end;
    return true;
}

// The colon is part of the prefix, so "Package-Type:" does not start a stanza.
constexpr char packagePrefix[] = "Package:";
constexpr int packageLength = sizeof(packagePrefix) - 1;

inline bool startsStanza(const char *line, int length)
{
    return hasPrefix(line, length, packagePrefix, packageLength);
}

// Expands to two arguments, the prefix and its length without the terminating zero. It works for
// string literals only, since sizeof of a pointer would give the wrong length.
#define NIMB_FIELD(text) text, int(sizeof(text) - 1)

// Parses the stanzas in [begin, end); begin is at the start of a line.
PackagesIndexReader::Result parseRange(const char *begin, const char *end, const Context &context)
{
    PackagesIndexReader::Result result;
    StringPool pool;
    const char *p = begin;
    const char *line = nullptr;
    int length = 0;

    // Lines before the first stanza are skipped.
    bool haveLine = nextLine(p, end, line, length);
    while (haveLine && !startsStanza(line, length)) {
        haveLine = nextLine(p, end, line, length);
    }
    while (haveLine) {
        PackageInfoPtr info = QSharedPointer<PackageInfo>::create();
        // Component and architecture come from the caller; a Section value with a slash replaces
        // the component below.
        info->component = context.component;
        info->architecture = context.architecture;
        info->dependsStatus = DEPENDS_UNDEFINED;
        info->name = valueOf(line, length, packageLength);

        // The first line of a field wins and later ones are passed over. The flags also tell a
        // missing field from one with an empty value.
        bool haveVersion = false, haveMaintainer = false, haveFilename = false, haveDescription = false,
             haveSection = false, haveDepends = false, badFilename = false;
        const char *depends = nullptr;
        int dependsLength = 0;
        haveLine = nextLine(p, end, line, length);
        // A stanza reaches to the next "Package:" line, so that line has to come first in it; the
        // other fields may follow in any order.
        while (haveLine && !startsStanza(line, length)) {
            if (length == 0) {
                // the blank line that ends a stanza
            } else if (!haveVersion && hasPrefix(line, length, NIMB_FIELD("Version:"))) {
                // The number is the length of the prefix with its colon, here 8 for "Version:",
                // and has to change together with the text.
                info->version = valueOf(line, length, 8);
                haveVersion = true;
            } else if (!haveMaintainer && hasPrefix(line, length, NIMB_FIELD("Maintainer:"))) {
                info->maintainer = pool.intern(valueOf(line, length, 11));
                haveMaintainer = true;
            } else if (!haveFilename && hasPrefix(line, length, NIMB_FIELD("Filename:"))) {
                // An index received from elsewhere may name any file of the machine: only a path that stays
                // below the repository is taken; the stanza is damaged otherwise.
                const QString filename = valueOf(line, length, 9);
                // Cleaning resolves ".." before the comparison: with "/srv/repo", the name
                // "../repository/a.deb" becomes "/srv/repository/a.deb". The "/" at the end of
                // repoPrefix is what keeps that from matching.
                const QString path = QDir::cleanPath(context.repoPath + QLatin1Char('/') + filename);
                if (Validation::isRepositoryRelativePath(filename) &&
                    path.size() > context.repoPrefix.size() && path.startsWith(context.repoPrefix)) {
                    info->filePath = context.repoPath + QLatin1Char('/') + filename;
                    haveFilename = true;
                } else {
                    // This stays set even if a good Filename line follows, so the stanza is left
                    // out.
                    badFilename = true;
                }
            } else if (!haveSection && hasPrefix(line, length, NIMB_FIELD("Section:"))) {
                const QString section = valueOf(line, length, 8);
                // "contrib/net" gives component "contrib" and section "net"; plain "net" keeps the
                // caller's component. The last slash counts, so a component may hold slashes
                // itself.
                const int slash = section.lastIndexOf(QLatin1Char('/'));
                if (slash >= 0) {
                    info->component = pool.intern(section.left(slash));
                    info->section = pool.intern(section.mid(slash + 1));
                } else {
                    info->section = pool.intern(section);
                }
                if (info->component.isEmpty() && context.component.isEmpty()) {
                    info->component = QStringLiteral("main");
                }
                if (info->section.isEmpty()) {
                    info->section = QStringLiteral("misc");
                }
                haveSection = true;
            } else if (!haveDepends && hasPrefix(line, length, NIMB_FIELD("Depends:"))) {
                // Just the place in the index is noted; the value is parsed or copied once the
                // stanza has been read.
                depends = line + 8;
                dependsLength = length - 8;
                haveDepends = true;
            } else if (!haveDescription && hasPrefix(line, length, NIMB_FIELD("Description:"))) {
                info->description = valueOf(line, length, 12);
                haveDescription = true;
                // Continuation lines are every later line of the stanza that is not a field line.
                const char *q = p;
                // q looks ahead while p stays where it is, so the outer loop still meets the
                // fields that follow the description.
                const char *more = nullptr;
                int moreLength = 0;
                while (nextLine(q, end, more, moreLength) && !startsStanza(more, moreLength)) {
                    if (moreLength == 0 || isFieldLine(more, moreLength)) {
                        continue;
                    }
                    info->description += QLatin1Char('\n');
                    info->description += QString::fromUtf8(more, moreLength);
                }
            }
            haveLine = nextLine(p, end, line, length);
        }
        if (haveDepends && context.mode == PackagesIndexReader::ParseDepends) {
            DependsParser::parseDepends(QString::fromUtf8(depends, dependsLength).trimmed(), info->dependMap,
                                        &pool);
        }
        // Left out before anything is appended: packages and depends must grow together or their
        // indexes would no longer match.
        if (!haveVersion || !haveFilename || badFilename || !Validation::isPackageName(info->name) ||
            !Validation::isVersion(info->version)) {
            result.damaged.append(info->name.isEmpty() ? QCoreApplication::translate("RepoShell", "(no name)")
                                                       : info->name);
            continue;
        }
        if (!context.signers->isEmpty()) {
            // This has to wait until the whole stanza is read, because Section may have changed
            // the component that is part of the key. A package without an entry gets an empty
            // keyInfo and counts as unsigned.
            info->keyInfo = context.signers->value(
                QStringLiteral("%1_%2_%3").arg(info->component, info->architecture, info->name));
            info->isSigned = !info->keyInfo.isEmpty();
        }
        result.packages.append(info);
        if (context.mode == PackagesIndexReader::KeepDependsText) {
            // The bytes are copied, as the mapping is gone when the caller uses them. A package
            // without Depends gets an empty entry to keep the two lists aligned.
            result.depends.append(haveDepends ? QByteArray(depends, dependsLength) : QByteArray());
        }
    }
    return result;
}

void parseDependsRange(const QList<PackageInfoPtr> &packages, const QVector<QByteArray> &depends,
                       const QVector<bool> &skip, int begin, int end)
{
    StringPool pool;
    for (int i = begin; i < end; ++i) {
        // An index beyond the end of skip counts as not skipped, so an empty skip parses every
        // package that has a Depends value.
        if ((i < skip.size() && skip.at(i)) || depends.at(i).isEmpty() || !packages.at(i)) {
            continue;
        }
        DependsParser::parseDepends(QString::fromUtf8(depends.at(i)).trimmed(), packages.at(i)->dependMap,
                                    &pool);
    }
}

#undef NIMB_FIELD

} // namespace

PackagesIndexReader::Result PackagesIndexReader::read(const QString &indexFile, const QString &repoPath,
                                                      const QString &architecture, const QString &component,
                                                      const QHash<QString, QString> &signers,
                                                      DependsMode mode)
{
    QFile file(indexFile);
    // A missing, empty or unreadable index gives an empty result, with no error to tell these
    // cases apart.
    if (!file.exists() || file.size() == 0 || !file.open(QIODevice::ReadOnly)) {
        return Result();
    }
    QByteArray copy;
    const qint64 size = file.size();
    const char *data = reinterpret_cast<const char *>(file.map(0, size));
    if (!data) {
        // Where the file cannot be mapped it is read whole; copy then owns the bytes that the
        // ranges point into and must live until the last part is done.
        copy = file.readAll();
        data = copy.constData();
    }
    const char *end = data + size;
    QString repoPrefix = QDir::cleanPath(repoPath);
    if (!repoPrefix.endsWith(QLatin1Char('/'))) {
        repoPrefix += QLatin1Char('/');
    }
    const Context context{repoPath, repoPrefix, architecture, component, &signers, mode};

    // Split at stanza starts into about one part per pool thread; small indexes are read in one go.
    constexpr qint64 minimumPart = 1 << 20;
    const int threads = qMax(1, QThreadPool::globalInstance()->maxThreadCount());
    // With 4 threads, an index of 512 KiB gives 1 part, one of 3.5 MiB gives 3 and one of 10 MiB
    // gives 4.
    const int parts = int(qBound<qint64>(1, size / minimumPart, threads));
    QVector<QPair<const char *, const char *>> ranges;
    const char *partBegin = data;
    for (int i = 1; i < parts; ++i) {
        const char *guess = data + size * i / parts;
        const char *boundary = nullptr;
        // The even split usually falls inside a stanza, so the cut moves forward to the next line
        // feed that is followed by "Package:".
        for (const char *q = guess; q < end; ++q) {
            q = static_cast<const char *>(std::memchr(q, '\n', size_t(end - q)));
            if (!q) {
                break;
            }
            if (end - (q + 1) >= packageLength && std::memcmp(q + 1, packagePrefix, packageLength) == 0) {
                boundary = q + 1;
                break;
            }
        }
        // Two guesses inside one long stanza find the same boundary; the second is dropped, which
        // avoids an empty range.
        if (!boundary || boundary <= partBegin) {
            continue;
        }
        ranges.append(qMakePair(partBegin, boundary));
        partBegin = boundary;
    }
    // The last range takes all that is left, so the ranges cover the file without gaps even when
    // cuts were dropped.
    ranges.append(qMakePair(partBegin, end));

    Result result;
    if (ranges.size() == 1) {
        result = parseRange(ranges.first().first, ranges.first().second, context);
    } else {
        // The calling thread may itself be a pool thread (a job); it takes part instead of blocking one.
        QVector<QFuture<Result>> futures;
        for (int i = 1; i < ranges.size(); ++i) {
            futures.append(QtConcurrent::run(QThreadPool::globalInstance(), parseRange, ranges.at(i).first,
                                             ranges.at(i).second, context));
        }
        result = parseRange(ranges.first().first, ranges.first().second, context);
        // The futures are taken in range order, not in the order they finish; result waits for a
        // part that is still running.
        for (QFuture<Result> &future : futures) {
            const Result part = future.result();
            result.packages.append(part.packages);
            result.damaged.append(part.damaged);
            result.depends.append(part.depends);
        }
    }
    file.close();
    return result;
}

void PackagesIndexReader::parseDepends(const QList<PackageInfoPtr> &packages,
                                       const QVector<QByteArray> &depends, const QVector<bool> &skip)
{
    // The shorter list sets the limit, so a package without a Depends entry is left as it is.
    const int count = qMin(packages.size(), depends.size());
    // About one part per pool thread, none smaller than this many packages.
    constexpr int minimumPart = 2000;
    const int threads = qMax(1, QThreadPool::globalInstance()->maxThreadCount());
    // 9000 packages on 8 threads give 4 parts of 2250; below 4000 the calling thread does all the
    // work.
    const int parts = qBound(1, count / minimumPart, threads);
    // As in read: the calling thread takes the first part itself.
    QVector<QFuture<void>> futures;
    for (int i = 1; i < parts; ++i) {
        // Each end is computed like the next begin, so the parts meet exactly and no index is
        // handled by two threads.
        const int begin = count * i / parts;
        const int end = count * (i + 1) / parts;
        futures.append(
            QtConcurrent::run(QThreadPool::globalInstance(), [&packages, &depends, &skip, begin, end] {
                parseDependsRange(packages, depends, skip, begin, end);
            }));
    }
    parseDependsRange(packages, depends, skip, 0, count / parts);
    // The tasks hold references to the caller's lists, so this must not return before they have
    // finished.
    for (QFuture<void> &future : futures) {
        future.waitForFinished();
    }
}
