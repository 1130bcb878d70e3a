/*
 * Builds the label of a Depends entry from the live entry at each call; a null entry gives empty
 * text. With "a" and "b", where only "b" has providers, the result is "a | b Provided by ... ".
 */
#include "view/packagedependitem.h"

#include "engine/packagedepend.h"

PackageDependItem::PackageDependItem(const QString &name, PackageDepend *depend, DependsItem *parent)
    : DependsItem(DependType, depend ? depend->dependStatus : -1, name, parent)
    , m_depend(depend)
{
}

QString PackageDependItem::text() const
{
    QString text;
    if (!m_depend) {
        return text;
    }
    for (const Package &alternative : qAsConst(m_depend->packages)) {
        if (!text.isEmpty()) {
            text += QStringLiteral(" | ");
        }
        text += alternative.toString();
        if (!alternative.providers().isEmpty()) {
            text += QLatin1Char(' ') + QObject::tr("Provided by ... ");
        }
    }
    return text;
}
