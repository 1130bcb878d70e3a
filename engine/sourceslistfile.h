#pragma once

#include "engine/publicationpaths.h"

#include <QFile>
#include <QString>
#include <QStringList>

// The program's own apt sources list: apt source lines, one per line. The helper service adds and removes
// lines; the program only reads the file.
class SourcesListFile
{
public:
    explicit SourcesListFile(const QString &path = PublicationPaths::defaultSourcesList());

    QString fileName() const { return m_file.fileName(); }

    // True when a line of the file equals `entry` (case-sensitive; blanks at the end of the line do not
    // count); false for an empty entry or a file that cannot be read.
    bool hasEntry(const QString &entry) const;
    // Makes `entry` one line of the file (created when missing), on a line of its own even when the last
    // line has no line feed. A line equal to `entry` already there leaves the file unchanged. The file is
    // replaced as a whole (never written through a symbolic link, which is refused).
    bool addEntry(const QString &entry);
    // Removes every line equal to `entry` (blanks at the end aside); other lines (commented copies among
    // them) stay. False when no line was removed or the file cannot be read or written.
    bool removeEntry(const QString &entry);

    // Why the last addEntry or removeEntry failed.
    QString errorString() const { return m_errorString; }

    // `entry` is one apt source line of the form the engine builds for a repository: "deb", an optional
    // "[arch=... trusted=yes]", an http://host:port/, ftp://host:port/ or file:///path/ URL, the codename
    // and the components; nothing else, on one line.
    static bool isValidEntry(const QString &entry);

private:
    static QString withoutTrailingBlanks(const QString &line);
    // One of the lines, blanks at its end aside, equals `entry`.
    static bool holdsEntry(const QStringList &lines, const QString &entry);
    bool readLines(QStringList *lines, bool *endsWithLineFeed);
    bool writeText(const QString &text);

    QFile m_file;
    QString m_errorString;
};
