#pragma once

#include "engine/enginetypes.h"
#include "engine/foundversion.h"

#include <QList>
#include <QMap>
#include <QString>

// One alternative of one Depends entry: a required package name with up to two version constraints,
// what each source answered for it and which packages provide it.
class StringPool;

class Package
{
public:
    Package() = default;
    // Parses one alternative such as "libc6 (>= 2.14)".
    explicit Package(const QString &text);

    QString name() const { return m_name; }
    QString op() const { return m_op; }
    QString dependVersion() const { return m_dependVersion; }
    QString altOp() const { return m_altOp; }
    QString altDependVersion() const { return m_altDependVersion; }
    int status() const { return m_status; }
    void setStatus(int status) { m_status = status; }

    QList<Package> &providers() { return m_providers; }
    const QList<Package> &providers() const { return m_providers; }
    void clearProviders();
    // Appends a copy; a satisfied provider satisfies this alternative too.
    void addProvider(const Package &provider);
    // Appends a copy when not null; the state is left alone.
    void addProvider(const Package *provider);

    // Takes a second constraint on the same name from another alternative.
    void merge(const Package &other);

    // Display text: "name", "name (op version)" or "name (op version & altOp altVersion)".
    QString toString() const;

    bool operator==(const Package &other) const;

    // Shares the storage of the texts with equal texts of the pool.
    void internStrings(StringPool &pool);

    // Per source key ("Local" or an apt source key), that source's answer.
    QMap<QString, FoundVersion> foundedVersions;

    // Setters used by the dependency store when it reads its file.
    void setName(const QString &name) { m_name = name; }
    void setConstraint(const QString &op, const QString &version)
    {
        m_op = op;
        m_dependVersion = version;
    }
    void setAltConstraint(const QString &op, const QString &version)
    {
        m_altOp = op;
        m_altDependVersion = version;
    }

private:
    QString m_name;
    QString m_op;
    QString m_dependVersion;
    QString m_altOp;
    QString m_altDependVersion;
    QList<Package> m_providers;
    int m_status = DEPENDS_UNDEFINED;
};
