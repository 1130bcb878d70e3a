#include "engine/publicationpaths.h"

#include <QCoreApplication>
#include <QStandardPaths>

QString PublicationPaths::dataDirectoryName()
{
    QString name = QCoreApplication::applicationName();
    name.remove(QStringLiteral("-helper"));
    return name;
}

QString PublicationPaths::defaultUnitTemplate()
{
    const QString relative = dataDirectoryName() + QStringLiteral("/public-repo-template.service");
    const QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative);
    return found.isEmpty() ? QStringLiteral("/usr/share/") + relative : found;
}
