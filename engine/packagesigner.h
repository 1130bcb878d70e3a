#pragma once

#include "engine/packagesource.h"

#include <QString>
#include <QStringList>

#include <optional>

class OldPoolFiles;
class RepoShell;

// Signing package files before they are included: one signed copy per file, made in a working directory
// of the engine's private directory and checked for its signature, shared by all architectures of the file.
class PackageSigner
{
public:
    PackageSigner(RepoShell &shell, OldPoolFiles &work);

    // Writes a copy of filePath signed with keyId into a new working directory (its path goes to
    // *signedCopy); PACKAGE_UNSIGNED after a message naming the package when that failed.
    int signPackage(const QString &filePath, const QString &name, const QString &keyId, QString *signedCopy);
    // Makes the source's signed copy unless it has one; false when signing failed (now or before).
    bool ensureSigned(PackageSource &source, const QString &name);
    // Removes the source's signed copy and its working directory.
    static void discardSource(PackageSource &source);
    // The signer text recorded for keyId: the key ring's entry of that key, or the id itself for a key the
    // key store does not list. The keys are listed on the first call (on the job's thread) and kept for the
    // rest of the job, so a key made since the last job is found.
    QString signerEntry(const QString &keyId) const;

private:
    RepoShell &m_shell;
    OldPoolFiles &m_work;
    mutable std::optional<QStringList> m_keys;
};
