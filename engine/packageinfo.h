#pragma once

#include "engine/enginetypes.h"
#include "engine/packagedepend.h"

#include <QMap>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

// The record of one package of a repository or of an external apt source.
struct PackageInfo
{
    QString name;
    QString version;
    QString description;
    QString maintainer;
    QString component;
    QString architecture;
    QString section;
    bool isSigned = false;
    QString keyInfo;
    // One entry per Depends entry, keyed by the names of its alternatives joined by " | ".
    QMap<QString, PackageDepend> dependMap;
    int dependsStatus = DEPENDS_ERROR;
    QString error;
    QString filePath;
    QString source;
    QString newVersion;

    // Two records are one package when name, architecture and version agree.
    bool operator==(const PackageInfo &other) const
    {
        return name == other.name && architecture == other.architecture && version == other.version;
    }
    bool operator!=(const PackageInfo &other) const { return !(*this == other); }
};

inline uint qHash(const PackageInfo &info, uint seed = 0)
{
    Q_UNUSED(seed)
    return qHash(info.name, 0);
}

typedef QSharedPointer<PackageInfo> PackageInfoPtr;

Q_DECLARE_METATYPE(PackageInfo)
Q_DECLARE_METATYPE(PackageInfoPtr)
