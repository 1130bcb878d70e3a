#pragma once

#include "engine/enginetypes.h"
#include "engine/package.h"

#include <QList>

// One Depends entry of a package: its alternatives in the order written.
struct PackageDepend
{
    int dependStatus = DEPENDS_UNDEFINED;
    QList<Package> packages;

    bool operator==(const PackageDepend &other) const
    {
        return dependStatus == other.dependStatus && packages == other.packages;
    }
};
