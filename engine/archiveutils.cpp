#include "engine/archiveutils.h"

#include <QDir>
#include <QFileInfo>

ArchiveUtils::ArchiveUtils(const QString &mountDirectory, QObject *parent)
    : ProcessUtils(parent)
    , m_importDirectory(mountDirectory.isEmpty() ? QString()
                                                 : QDir::cleanPath(mountDirectory) + QLatin1Char('/'))
{
    // Only the last level: its parent is the engine's private directory, never made here.
    if (!m_importDirectory.isEmpty()) {
        QDir().mkdir(m_importDirectory);
    }
}

ArchiveUtils::~ArchiveUtils()
{
    if (m_mounted) {
        unmountArchive();
    }
    // Never remove what lies below a mount point that is still in use: that would delete the archive's
    // content.
    if (!m_mounted && !m_importDirectory.isEmpty()) {
        QDir(m_importDirectory).removeRecursively();
    }
}

QString ArchiveUtils::mountArchive(const QString &archiveFile)
{
    if (m_mounted && !unmountArchive()) {
        return QString();
    }
    if (m_importDirectory.isEmpty()) {
        emit critical(tr("Can't open archive for import!"), tr("There is no directory to mount it on."));
        return QString();
    }
    QDir().mkdir(m_importDirectory);
    const QString archive = QFileInfo(archiveFile).absoluteFilePath();
    if (!run(QStringLiteral("archivemount"),
             {QStringLiteral("-o"), QStringLiteral("readonly"), archive, m_importDirectory}, QString())) {
        emit critical(tr("Can't open archive for import!"), standardError());
        return QString();
    }
    m_mounted = true;
    return m_importDirectory;
}

bool ArchiveUtils::unmountArchive()
{
    if (!run(QStringLiteral("fusermount"), {QStringLiteral("-u"), m_importDirectory}, QString())) {
        emit critical(tr("Can't umount archive!"), standardError());
        return false;
    }
    m_mounted = false;
    return true;
}
