#pragma once

#include "view/dependsitem.h"

// One alternative of a Depends entry, or one of its providers; it points into the dependency model's own
// copy of the map.
class PackageItem : public DependsItem
{
public:
    PackageItem(Package *package, DependsItem *parent);

    QString text() const override;
    Package *package() const { return m_package; }

private:
    Package *m_package;
};
