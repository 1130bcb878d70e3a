#pragma once

// Fixtures of the view tests: an icon theme of solid-colour icons, so that pixel samples tell which icon
// was drawn where, hand-made package records, and a model's tree as text.

#include "engine/packageinfo.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ViewFixture {

inline const QMap<QString, QColor> &iconColours()
{
    static const QMap<QString, QColor> colours = {
        {QStringLiteral("folder"), QColor(0, 0, 255)},
        {QStringLiteral("synaptic"), QColor(0, 160, 0)},
        {QStringLiteral("signed-package"), QColor(0, 160, 160)},
        {QStringLiteral("dialog-ok-apply"), QColor(255, 255, 0)},
        {QStringLiteral("dialog-close"), QColor(255, 0, 0)},
        {QStringLiteral("dialog-question"), QColor(255, 0, 255)},
        {QStringLiteral("view-refresh"), QColor(128, 64, 0)},
    };
    return colours;
}

// Installs the theme "nimbtest" (16, 24 and 48 pixels, one colour per icon) and makes it current.
class IconTheme
{
public:
    IconTheme()
    {
        const QString root = m_dir.filePath(QStringLiteral("nimbtest"));
        QString index = QStringLiteral("[Icon Theme]\nName=nimbtest\nDirectories=");
        const QList<int> sizes = {16, 24, 48};
        QStringList directories;
        for (int size : sizes) {
            directories.append(QStringLiteral("%1x%1/apps").arg(size));
        }
        index += directories.join(QLatin1Char(',')) + QLatin1Char('\n');
        for (int size : sizes) {
            const QString directory = QStringLiteral("%1x%1/apps").arg(size);
            index += QStringLiteral("\n[%1]\nSize=%2\nType=Fixed\n").arg(directory).arg(size);
            QDir().mkpath(root + QLatin1Char('/') + directory);
            for (auto it = iconColours().cbegin(); it != iconColours().cend(); ++it) {
                QImage image(size, size, QImage::Format_ARGB32);
                image.fill(it.value());
                image.save(QStringLiteral("%1/%2/%3.png").arg(root, directory, it.key()));
            }
        }
        QFile file(root + QStringLiteral("/index.theme"));
        file.open(QIODevice::WriteOnly);
        file.write(index.toUtf8());
        file.close();
        QIcon::setThemeSearchPaths({m_dir.path()});
        QIcon::setThemeName(QStringLiteral("nimbtest"));
    }

private:
    QTemporaryDir m_dir;
};

// The name of the theme icon whose colour a pixel has ("none" for a transparent one, "?" otherwise).
inline QString colourName(const QImage &image, int x, int y)
{
    const QColor colour = image.pixelColor(x, y);
    if (colour.alpha() == 0) {
        return QStringLiteral("none");
    }
    for (auto it = iconColours().cbegin(); it != iconColours().cend(); ++it) {
        if (it.value().rgb() == colour.rgb()) {
            return it.key();
        }
    }
    return QStringLiteral("?");
}

// "base+overlay" as drawn at the given size: the top left quarter tells the base, the bottom right corner
// the overlay; "" for a null icon.
inline QString describeIcon(const QIcon &icon, int size = 24)
{
    if (icon.isNull()) {
        return QString();
    }
    const QImage image = icon.pixmap(size, size).toImage();
    if (image.isNull()) {
        return QString();
    }
    return colourName(image, size / 4, size / 4) + QLatin1Char('+') + colourName(image, size - 2, size - 2);
}

inline PackageInfoPtr record(const QString &name, const QString &architecture, const QString &component,
                             int status, const QString &version = QStringLiteral("1.0"),
                             bool isSigned = false)
{
    PackageInfoPtr package(new PackageInfo);
    package->name = name;
    package->version = version;
    package->architecture = architecture;
    package->component = component;
    package->section = QStringLiteral("misc");
    package->dependsStatus = status;
    package->isSigned = isSigned;
    return package;
}

inline PackageInfoPtr withStatus(const PackageInfoPtr &package, int status)
{
    PackageInfoPtr copy(new PackageInfo(*package));
    copy->dependsStatus = status;
    return copy;
}

// The rows below `parent`, depth first, each the text of its first column indented by two spaces a level.
inline QStringList tree(const QAbstractItemModel *model, const QModelIndex &parent = QModelIndex(),
                        const QString &indent = QString())
{
    QStringList lines;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        lines.append(indent + index.data().toString());
        lines.append(tree(model, index, indent + QStringLiteral("  ")));
    }
    return lines;
}

} // namespace ViewFixture
