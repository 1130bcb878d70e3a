#pragma once

#include <QList>
#include <QObject>
#include <QString>

class Package;
struct PackageDepend;

// A node of the dependency tree: the root (a plain item), a Depends entry or one alternative or provider.
// Every item owns its children.
class DependsItem : public QObject
{
public:
    enum Type { PlainType = 0, DependType = 1, PackageType = 2 };

    DependsItem(const QString &name, DependsItem *parent = nullptr);
    ~DependsItem() override;

    virtual QString text() const;

    DependsItem *child(int row) const;
    int childCount() const { return m_children.size(); }
    DependsItem *parentItem() const { return m_parent; }
    int row() const;
    int status() const { return m_status; }
    int type() const { return m_type; }
    QString name() const { return m_name; }
    void removeChildren();
    DependsItem *appendDependChild(const QString &name, PackageDepend *depend);
    DependsItem *appendPackageChild(Package *package);

protected:
    DependsItem(int type, int status, const QString &name, DependsItem *parent);

private:
    int m_type = PlainType;
    int m_status = -1;
    QString m_name;
    QList<DependsItem *> m_children;
    DependsItem *m_parent = nullptr;
};
