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
