#pragma once

#include <QString>

// One package file being put into the repository, shared by the inclusions of its architectures.
struct PackageSource
{
    QString path;
    QString type;     // "deb" or "udeb"
    QString poolName; // the file name reprepro gives it in the pool
    bool hasSignature = false;
    bool sign = false;
    QString keyId;
    // The signed copy in the engine's private directory, made once for all architectures.
    QString signedCopy;
    bool signFailed = false;
    QString workDir;

    // The file that goes into the repository.
    QString file() const { return sign ? signedCopy : path; }
};
