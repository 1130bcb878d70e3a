#pragma once

#include "view/dependsitem.h"

// One Depends entry of the shown package; it points into the dependency model's own copy of the map.
class PackageDependItem : public DependsItem
{
public:
    PackageDependItem(const QString &name, PackageDepend *depend, DependsItem *parent);

    // The alternatives' text forms joined by " | ", each followed by "Provided by ... " when it has
    // providers.
    QString text() const override;
    PackageDepend *depend() const { return m_depend; }

private:
    PackageDepend *m_depend;
};
