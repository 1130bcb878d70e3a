/*
 * Splits a Depends text into entries, each entry into its alternatives at "|", and files the
 * result in a map keyed by package names. parseDepends tidies the text and hands every entry on to
 * addDependEntry, which either merges it into an earlier lone requirement or inserts a new record.
 * Entries are handled left to right, since a merge can find only what is already in the map.
 */
#include "engine/dependsparser.h"

#include "engine/package.h"
#include "engine/stringpool.h"

#include <QRegularExpression>
#include <QStringList>

void DependsParser::parseDepends(const QString &value, QMap<QString, PackageDepend> &dependMap,
                                 StringPool *pool)
{
    static const QRegularExpression blankRuns(QStringLiteral("\\s{2,}"));
    const QStringList entries = value.split(QStringLiteral(", "), Qt::SkipEmptyParts);
    for (QString entry : entries) {
        if (entry.contains(QLatin1Char('|'))) {
            entry.remove(blankRuns);
        }
        entry.remove(QStringLiteral(":any"));
        PackageDepend depend;
        depend.dependStatus = DEPENDS_UNDEFINED;
        addDependEntry(dependMap, entry, depend, pool);
    }
}

void DependsParser::addDependEntry(QMap<QString, PackageDepend> &dependMap, const QString &entry,
                                   PackageDepend &depend, StringPool *pool)
{
    const QStringList parts = entry.split(QLatin1Char('|'));
    QString key;
    QList<Package> alternatives;
    const bool orGroup = parts.size() > 1;
    for (const QString &part : parts) {
        Package alternative(part);
        if (pool) {
            alternative.internStrings(*pool);
        }
        bool merged = false;
        // With "a (>= 1), a (<< 2)" the second entry finds the first and is merged; alternatives
        // then stays empty, so nothing is inserted below.
        if (!orGroup) {
            for (auto it = dependMap.begin(); it != dependMap.end() && !merged; ++it) {
                // Only a lone alternative is a requirement of its own; merging into an OR group would let
                // another alternative of that group satisfy this constraint.
                if (it->packages.size() == 1 && it->packages.first().name() == alternative.name()) {
                    it->packages.first().merge(alternative);
                    merged = true;
                }
            }
        }
        if (merged) {
            continue;
        }
        // Names only, without constraints: "a (>= 1) | b" is filed under "a | b".
        if (!key.isEmpty()) {
            key += QStringLiteral(" | ");
        }
        key += alternative.name();
        alternatives.append(alternative);
    }
    if (!alternatives.isEmpty()) {
        depend.packages = alternatives;
        dependMap.insert(pool ? pool->intern(key) : key, depend);
    }
}
