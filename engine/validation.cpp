/*
 * Decides from the text alone whether a name, version, word or path is acceptable. The patterns
 * are anchored with \A and \z, so they must cover the whole text and a trailing line feed fails.
 */
#include "engine/validation.h"

#include <QRegularExpression>
#include <QStringList>

bool Validation::isPackageName(const QString &name)
{
    static const QRegularExpression expression(QStringLiteral("\\A[a-z0-9][a-z0-9+.-]+\\z"));
    return expression.match(name).hasMatch();
}

bool Validation::isVersion(const QString &version)
{
    static const QRegularExpression expression(QStringLiteral("\\A([0-9]+:)?[0-9][A-Za-z0-9.+~:-]*\\z"));
    return expression.match(version).hasMatch();
}

bool Validation::isArchiveWord(const QString &word)
{
    static const QRegularExpression expression(QStringLiteral("\\A[a-z0-9][a-z0-9._-]*\\z"));
    // The pattern lets dots through, so "a..b" would pass without the second test.
    return expression.match(word).hasMatch() && !word.contains(QStringLiteral(".."));
}

bool Validation::isArchiveWordList(const QString &words)
{
    const QStringList list = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : list) {
        if (!isArchiveWord(word)) {
            return false;
        }
    }
    return true;
}

bool Validation::isRepositoryRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    // No segment is "..": read once, without splitting (indexes hold one path per package).
    int segmentStart = 0;
    // The loop runs one step past the end so that the last segment is checked too: in "pool/.." it
    // starts at 5 and i reaches 7, a length of 2.
    for (int i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path.at(i) == QLatin1Char('/')) {
            if (i - segmentStart == 2 && path.at(segmentStart) == QLatin1Char('.') &&
                path.at(segmentStart + 1) == QLatin1Char('.')) {
                return false;
            }
            segmentStart = i + 1;
        }
    }
    return true;
}

bool Validation::isSingleWordText(const QString &text)
{
    for (const QChar c : text) {
        // isSpace() misses control characters such as NUL, which the category test catches.
        if (c.isSpace() || c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}
