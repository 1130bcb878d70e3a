/*
 * Works out the paths that depend on the application's name, searching the generic data locations
 * for the unit template, and tells whether a file may be replaced.
 */
#include "engine/publicationpaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

QString PublicationPaths::dataDirectoryName()
{
    QString name = QCoreApplication::applicationName();
    // "nimb-admin-helper" and "nimb-admin" both give "nimb-admin".
    name.remove(QStringLiteral("-helper"));
    return name;
}

QString PublicationPaths::defaultUnitTemplate()
{
    const QString relative = dataDirectoryName() + QStringLiteral("/public-repo-template.service");
    const QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative);
    return found.isEmpty() ? QStringLiteral("/usr/share/") + relative : found;
}

QString PublicationPaths::replacementRefusal(const QString &file)
{
    struct stat status;
    // lstat looks at the link itself, so a link to a regular file is refused too. A failing lstat,
    // as for an absent file, refuses nothing.
    if (::lstat(QFile::encodeName(file).constData(), &status) != 0 || S_ISREG(status.st_mode)) {
        return QString();
    }
    return QCoreApplication::translate("PublicationPaths",
                                       "%1 is masked or not a regular file; unmask it first")
        .arg(file);
}
