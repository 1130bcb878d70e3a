/*
 * Signs copies of package files, leaving the source file in place, and looks up how a signing key
 * is shown. ensureSigned is the entry for a PackageSource: it calls signPackage at most once while
 * the outcome is remembered in the source, and discardSource removes the copy again. The working
 * directories come from OldPoolFiles, one for each signing.
 */
#include "engine/packagesigner.h"

#include "engine/debfile.h"
#include "engine/gpgkeys.h"
#include "engine/oldpoolfiles.h"
#include "engine/reposhell.h"
#include "engine/signprocess.h"

#include <QDir>
#include <QFileInfo>

PackageSigner::PackageSigner(RepoShell &shell, OldPoolFiles &work)
    : m_shell(shell)
    , m_work(work)
{
}

int PackageSigner::signPackage(const QString &filePath, const QString &name, const QString &keyId,
                               QString *signedCopy)
{
    const QString directory = m_work.newWorkDirectory();
    QString detail;
    bool signedOk = false;
    if (directory.isEmpty()) {
        detail = RepoShell::tr("The engine's working directory %1 is not usable.").arg(m_shell.tempDir());
    } else {
        const QString target = directory + QLatin1Char('/') + QFileInfo(filePath).fileName();
        signedOk = m_shell.m_signProcess->sign(QFileInfo(filePath).absoluteFilePath(), target, keyId);
        detail = m_shell.m_signProcess->output();
        if (signedOk) {
            bool hasSignature = false;
            // Success reported by the signing process is not enough: the copy is checked as a
            // package and must carry a signature before its path is handed out.
            const QString problem = DebFile::check(target, &hasSignature);
            if (!problem.isEmpty() || !hasSignature) {
                signedOk = false;
                detail +=
                    problem.isEmpty() ? RepoShell::tr("The signed copy carries no signature.") : problem;
            } else {
                *signedCopy = target;
            }
        }
        if (!signedOk) {
            // On failure the directory goes with whatever was written, and *signedCopy stays
            // untouched.
            QDir(directory).removeRecursively();
        }
    }
    if (!signedOk) {
        emit m_shell.critical(RepoShell::tr("Failed to sign package %1!").arg(name), detail,
                              RepoShell::CRITICAL);
        return RepoShell::PACKAGE_UNSIGNED;
    }
    return RepoShell::SUCCESS;
}

bool PackageSigner::ensureSigned(PackageSource &source, const QString &name)
{
    if (!source.signedCopy.isEmpty()) {
        return true;
    }
    if (source.signFailed) {
        return false;
    }
    QString copy;
    if (signPackage(source.path, name, source.keyId, &copy) != RepoShell::SUCCESS) {
        // Remembered so that further calls for this source neither sign again nor raise the same
        // message twice.
        source.signFailed = true;
        return false;
    }
    source.signedCopy = copy;
    // The copy lies directly in its own working directory, so its parent is exactly what
    // discardSource may delete.
    source.workDir = QFileInfo(copy).absolutePath();
    source.hasSignature = true;
    return true;
}

void PackageSigner::discardSource(PackageSource &source)
{
    // QDir takes an empty path as the current directory, so this test keeps removeRecursively away
    // from it.
    if (!source.workDir.isEmpty()) {
        QDir(source.workDir).removeRecursively();
        source.workDir.clear();
    }
    source.signedCopy.clear();
}

QString PackageSigner::signerEntry(const QString &keyId) const
{
    if (keyId.isEmpty()) {
        return QString();
    }
    // The key list is read at the first lookup that needs it and reused by later ones.
    if (!m_keys) {
        m_keys = getGpgKeys();
    }
    // With no match, the id and its last eight characters are shown: "0123456789ABCDEF" becomes
    // "0123456789ABCDEF [89ABCDEF]".
    const QString entry = findFirstMatching(*m_keys, keyId);
    if (!entry.isEmpty()) {
        return entry;
    }
    // A key the key store does not list (no gnupg plugin for QCA, say): named by its id.
    return QStringLiteral("%1 [%2]").arg(keyId, keyId.right(8));
}
