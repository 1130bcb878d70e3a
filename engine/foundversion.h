#pragma once

#include "engine/enginetypes.h"

#include <QString>

// One source's answer for one alternative of a dependency.
struct FoundVersion
{
    QString version;
    int status = DEPENDS_UNDEFINED;

    bool operator==(const FoundVersion &other) const
    {
        return version == other.version && status == other.status;
    }
};
