#pragma once

#include "engine/packagedepend.h"

#include <QMap>

class StringPool;
#include <QString>

// Turns a package's Depends value into its dependency records. Needs no engine.
class DependsParser
{
public:
    // Parses a whole Depends value into dependMap (entries are added to what is there).
    // A pool, when given, shares the storage of equal texts across many packages.
    static void parseDepends(const QString &value, QMap<QString, PackageDepend> &dependMap,
                             StringPool *pool = nullptr);

    // Adds one entry ("a (>= 1) | b"). A single alternative whose name is already the sole alternative of an
    // earlier entry is merged into it as its second constraint and adds no entry of its own; alternatives of
    // an OR group are never merged and keep their place.
    static void addDependEntry(QMap<QString, PackageDepend> &dependMap, const QString &entry,
                               PackageDepend &depend, StringPool *pool = nullptr);
};
