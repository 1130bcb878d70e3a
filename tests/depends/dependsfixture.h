#pragma once

// Header-only helpers of the dependency tests: test packages described in one line, repositories filled with
// them, and package records parsed from a Depends value.

#include "engine/dependsparser.h"
#include "engine/packageinfo.h"
#include "tests/support/debbuilder.h"
#include "tests/support/temprepo.h"

#include <QDir>
#include <QHash>
#include <QString>
#include <QStringList>

namespace DependsFixture {

// "name version [arch] [; depends [; provides]]", e.g. "prov 1.0 amd64 ; ; virt (= 2.0)".
inline DebSpec spec(const QString &line)
{
    const QStringList parts = line.split(QLatin1Char(';'));
    const QStringList words = parts.value(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    DebSpec spec;
    spec.name = words.value(0);
    spec.version = words.value(1);
    if (words.size() > 2) {
        spec.architecture = words.at(2);
    }
    spec.depends = parts.value(1).trimmed();
    spec.provides = parts.value(2).trimmed();
    spec.section = QStringLiteral("misc");
    spec.priority = QStringLiteral("optional");
    spec.description = QStringLiteral("test package");
    return spec;
}

// Builds each package once into `directory`.
class DebCache
{
public:
    explicit DebCache(const QString &directory)
        : m_directory(directory)
    {
    }
    QString deb(const QString &line, QString *error)
    {
        const auto known = m_built.constFind(line);
        if (known != m_built.constEnd()) {
            return *known;
        }
        const DebSpec debSpec = spec(line);
        // One directory per line: two lines may describe packages of the same file name.
        const QString directory = QStringLiteral("%1/%2").arg(m_directory).arg(m_built.size());
        const QString path = DebBuilder::build(debSpec, directory, error);
        if (!path.isEmpty()) {
            m_built.insert(line, path);
        }
        return path;
    }

private:
    QString m_directory;
    QHash<QString, QString> m_built;
};

// Creates the repository and includes the packages ("line" or "component:line").
inline bool fillRepo(TempRepo &repo, DebCache &cache, const QStringList &lines, QString *error)
{
    if (!repo.create()) {
        *error = repo.lastError();
        return false;
    }
    for (const QString &entry : lines) {
        QString line = entry;
        QString component = QStringLiteral("main");
        const int colon = entry.indexOf(QLatin1Char(':'));
        if (colon > 0 && !entry.left(colon).contains(QLatin1Char(' '))) {
            component = entry.left(colon);
            line = entry.mid(colon + 1);
        }
        const QString deb = cache.deb(line, error);
        if (deb.isEmpty()) {
            return false;
        }
        if (!repo.include(deb, component)) {
            *error = repo.lastError();
            return false;
        }
    }
    return true;
}

// A record as the index reader makes it: the Depends value parsed, every state -1.
inline PackageInfoPtr record(const QString &name, const QString &architecture, const QString &depends,
                             const QString &version = QStringLiteral("1.0"))
{
    PackageInfoPtr info = QSharedPointer<PackageInfo>::create();
    info->name = name;
    info->version = version;
    info->architecture = architecture;
    info->component = QStringLiteral("main");
    info->dependsStatus = DEPENDS_UNDEFINED;
    DependsParser::parseDepends(depends, info->dependMap);
    return info;
}

// The first alternative of the first entry of a Depends value.
inline Package firstAlternative(const QString &depends)
{
    QMap<QString, PackageDepend> dependMap;
    DependsParser::parseDepends(depends, dependMap);
    if (dependMap.isEmpty() || dependMap.first().packages.isEmpty()) {
        return Package();
    }
    return dependMap.first().packages.first();
}

// "file:<path> <codename> <architectures...>", the apt source key of a test repository.
inline QString sourceKey(const TempRepo &repo, const QStringList &architectures)
{
    return QStringLiteral("file:%1 %2 %3")
        .arg(repo.path(), repo.codename(), architectures.join(QLatin1Char(' ')));
}

} // namespace DependsFixture
