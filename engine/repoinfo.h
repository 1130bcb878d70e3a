#pragma once

#include <QMetaType>
#include <QString>

// What conf/distributions of one repository says, plus the repository's directory name.
struct RepoInfo
{
    QString name;
    QString codename;
    QString suite;
    QString version;
    // Blank-separated lists.
    QString architectures;
    QString components;
    bool signWith = false;
    bool contents = false;

    // The two flags do not count: the repository dialog uses this to see whether anything changed.
    bool operator==(const RepoInfo &other) const
    {
        return name == other.name && codename == other.codename && suite == other.suite &&
               version == other.version && architectures == other.architectures &&
               components == other.components;
    }
    bool operator!=(const RepoInfo &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(RepoInfo)
