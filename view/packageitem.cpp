/*
 * Labels a package row with the package's name, marked when it has providers. Without a package
 * the fixed name "package" is returned.
 */
#include "view/packageitem.h"

#include "engine/package.h"

PackageItem::PackageItem(Package *package, DependsItem *parent)
    : DependsItem(PackageType, package ? package->status() : -1, QStringLiteral("package"), parent)
    , m_package(package)
{
}

QString PackageItem::text() const
{
    if (!m_package) {
        return name();
    }
    if (!m_package->providers().isEmpty()) {
        return QObject::tr("%1 Provided by ...").arg(m_package->name());
    }
    return m_package->name();
}
