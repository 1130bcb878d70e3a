#pragma once

#include <QMap>
#include <QObject>
#include <QString>

// The usual Debian section names with readable descriptions, translated in the context "sections".
class sections : private QObject
{
    Q_OBJECT
public:
    // A new table of the 63 sections, each description translated at the time of the call. Keys are
    // compared exactly ("KDE" is upper case).
    static QMap<QString, QString> sectionDescriptions();
};
