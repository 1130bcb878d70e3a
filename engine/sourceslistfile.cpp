/*
 * Looks up, adds and removes whole lines in an apt sources file, and checks whether a line has the
 * accepted form. An edit reads the file into a list of lines, changes the list and writes the
 * whole text back; a failing step leaves its reason in m_errorString, which each edit clears
 * first. Lookup and edits share one way of comparing lines. The edits do not check the form of an
 * entry: isValidEntry is a separate call.
 */
#include "engine/sourceslistfile.h"

#include "engine/validation.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>

SourcesListFile::SourcesListFile(const QString &path)
    : m_file(path)
{
}

bool SourcesListFile::hasEntry(const QString &entry) const
{
    // A blank line in the file would otherwise match an empty entry.
    if (entry.isEmpty()) {
        return false;
    }
    QFile file(m_file.fileName());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    return holdsEntry(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')), entry);
}

bool SourcesListFile::holdsEntry(const QStringList &lines, const QString &entry)
{
    for (const QString &line : lines) {
        // Only the line from the file is trimmed, so an entry that itself ends in a blank matches
        // nothing.
        if (withoutTrailingBlanks(line) == entry) {
            return true;
        }
    }
    return false;
}

QString SourcesListFile::withoutTrailingBlanks(const QString &line)
{
    int end = line.size();
    while (end > 0 && (line.at(end - 1) == QLatin1Char(' ') || line.at(end - 1) == QLatin1Char('\t') ||
                       line.at(end - 1) == QLatin1Char('\r'))) {
        --end;
    }
    return line.left(end);
}

bool SourcesListFile::readLines(QStringList *lines, bool *endsWithLineFeed)
{
    // Neither read nor replaced when it is a link or not a regular file (a FIFO would block the reader).
    const QString refusal = PublicationPaths::replacementRefusal(m_file.fileName());
    if (!refusal.isEmpty()) {
        m_errorString = refusal;
        return false;
    }
    QFile file(m_file.fileName());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_errorString = QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    *endsWithLineFeed = text.isEmpty() || text.endsWith(QLatin1Char('\n'));
    *lines = text.split(QLatin1Char('\n'));
    // Splitting leaves an empty last element after a final line feed: "a\nb\n" gives "a", "b" and
    // "". Dropping it keeps a later join from adding a blank line; an empty file becomes an empty
    // list.
    if (text.isEmpty() || *endsWithLineFeed) {
        lines->removeLast();
    }
    return true;
}

bool SourcesListFile::writeText(const QString &text)
{
    const QString path = m_file.fileName();
    const QString refusal = PublicationPaths::replacementRefusal(path);
    if (!refusal.isEmpty()) {
        m_errorString = refusal;
        return false;
    }
    // QSaveFile writes a temporary file and renames it over the path in commit(), so a failed
    // write leaves the old content. The old file's permissions are therefore read first and set on
    // the new one.
    const bool existed = QFileInfo::exists(path);
    const QFileDevice::Permissions permissions = existed
                                                     ? QFileInfo(path).permissions()
                                                     : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        m_errorString = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.setPermissions(permissions);
    file.write(text.toUtf8());
    // commit() also fails when an earlier write did, so write() needs no check of its own.
    if (!file.commit()) {
        m_errorString = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool SourcesListFile::addEntry(const QString &entry)
{
    m_errorString.clear();
    QStringList lines;
    bool endsWithLineFeed = true;
    const QFileInfo info(m_file.fileName());
    // exists() follows links and is false for a dangling one; isSymLink() sends that case through
    // readLines too instead of treating the file as missing.
    if ((info.exists() || info.isSymLink()) && !readLines(&lines, &endsWithLineFeed)) {
        return false;
    }
    if (holdsEntry(lines, entry)) {
        return true;
    }
    lines.append(entry);
    return writeText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

bool SourcesListFile::removeEntry(const QString &entry)
{
    m_errorString.clear();
    QStringList lines;
    bool endsWithLineFeed = true;
    if (!readLines(&lines, &endsWithLineFeed)) {
        return false;
    }
    const int before = lines.size();
    lines.erase(
        std::remove_if(lines.begin(), lines.end(),
                       [&entry](const QString &line) { return withoutTrailingBlanks(line) == entry; }),
        lines.end());
    if (lines.size() == before) {
        m_errorString = QStringLiteral("The line \"%1\" is not in %2.").arg(entry, m_file.fileName());
        return false;
    }
    // A last line without a line feed stays that way, and removing the only line writes an empty
    // file, not a lone line feed.
    QString text = lines.join(QLatin1Char('\n'));
    if (!lines.isEmpty() && endsWithLineFeed) {
        text += QLatin1Char('\n');
    }
    return writeText(text);
}

bool SourcesListFile::isValidEntry(const QString &entry)
{
    // The \z anchor refuses a line feed after the components, which $ would let through.
    static const QRegularExpression form(QStringLiteral(
        "^deb (?:\\[(?:arch=(?<arch>[^\\s\\]]+)(?: trusted=yes)?|trusted=yes)\\] )?"
        "(?:(?:http|ftp)://(?<host>[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])"
        ":(?<port>[1-9][0-9]{0,4})/|file://(?<path>/[^\\s]*)/)"
        " (?<codename>[^\\s]+)(?<components>(?: +[^\\s]+)+)\\z"));
    if (entry.size() > 4096) {
        return false;
    }
    const QRegularExpressionMatch match = form.match(entry);
    if (!match.hasMatch()) {
        return false;
    }
    // Five digits reach 99999, so 70000 fits the pattern and is refused here.
    if (match.capturedLength(QStringLiteral("port")) > 0 &&
        match.captured(QStringLiteral("port")).toInt() > 65535) {
        return false;
    }
    if (match.capturedLength(QStringLiteral("arch")) > 0) {
        // "amd64,,i386" splits into an empty middle word, which isArchiveWord refuses.
        for (const QString &architecture : match.captured(QStringLiteral("arch")).split(QLatin1Char(','))) {
            if (!Validation::isArchiveWord(architecture)) {
                return false;
            }
        }
    }
    if (match.capturedLength(QStringLiteral("path")) > 0) {
        static const QRegularExpression forbidden(QStringLiteral("[\\x00-\\x1f\\x7f%,;\"\\\\#\\[\\]]"));
        const QString path = match.captured(QStringLiteral("path"));
        // A path must already be in its cleaned form: "/srv/../etc" cleans to "/etc" and is
        // refused.
        if (QDir::cleanPath(path) != path || path == QLatin1String("/") || path.contains(forbidden)) {
            return false;
        }
    }
    if (!Validation::isArchiveWord(match.captured(QStringLiteral("codename")))) {
        return false;
    }
    const QString components = match.captured(QStringLiteral("components"));
    return Validation::isArchiveWordList(components) && !components.trimmed().isEmpty();
}
