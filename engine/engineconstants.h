#pragma once

#include <QRegularExpression>
#include <QString>

// The one set of texts the engine's parts share: configuration keys, control fields, tool names and the
// expressions that read control data.
namespace EngineConstants {

// conf/distributions keys
inline const QString codenameKey = QStringLiteral("Codename");
inline const QString suiteKey = QStringLiteral("Suite");
inline const QString versionKey = QStringLiteral("Version");
inline const QString architecturesKey = QStringLiteral("Architectures");
inline const QString componentsKey = QStringLiteral("Components");
inline const QString signWithKey = QStringLiteral("SignWith");
inline const QString contentsKey = QStringLiteral("Contents");

// control fields
inline const QString packageField = QStringLiteral("Package");
inline const QString versionField = QStringLiteral("Version");
inline const QString maintainerField = QStringLiteral("Maintainer");
inline const QString descriptionField = QStringLiteral("Description");
inline const QString dependsField = QStringLiteral("Depends");
inline const QString sectionField = QStringLiteral("Section");
inline const QString architectureField = QStringLiteral("Architecture");

// the program's name: its data directory, working directory prefix and dependency store are named after it
inline const QString applicationName = QStringLiteral("nimb-admin-repo");

// other words
inline const QString defaultArchitecture = QStringLiteral("amd64");
inline const QString marveskCodename = QStringLiteral("marvesk");
inline const QString gpgmeError = QStringLiteral("gpgme gave error");
inline const QString aptProgram = QStringLiteral("apt");
inline const QString aptCacheProgram = QStringLiteral("apt-cache");
inline const QString customSourcesTemplate = QStringLiteral("far-sources.list");
inline const QString sourceListOption = QStringLiteral("Dir::Etc::sourcelist");
inline const QString localSourceKey = QStringLiteral("Local");

// One control field of a text block; the value is the group "word".
const QRegularExpression &packageExpression();
const QRegularExpression &versionExpression();
const QRegularExpression &maintainerExpression();
const QRegularExpression &descriptionExpression();
const QRegularExpression &dependsExpression();
const QRegularExpression &sectionExpression();
const QRegularExpression &architectureExpression();
const QRegularExpression &filenameExpression();

// The version constraint of one alternative (groups "op" and "version").
const QRegularExpression &constraintExpression();
// The package name of one alternative (group "package").
const QRegularExpression &dependNameExpression();
// A Section value of the form component/section.
const QRegularExpression &componentSectionExpression();

} // namespace EngineConstants
