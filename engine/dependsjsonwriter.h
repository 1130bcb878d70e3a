#pragma once

#include "engine/foundversion.h"
#include "engine/package.h"
#include "engine/packageinfo.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// Writes the dependency store's form straight into bytes: one pass over the records, the members of each
// object in key order as QJsonDocument writes them, compact.
class DependsJsonWriter
{
public:
    explicit DependsJsonWriter(QByteArray &out)
        : m_out(out)
    {
    }

    void raw(const char *text) { m_out.append(text); }
    void raw(char c) { m_out.append(c); }
    // A JSON string: UTF-8, with the escapes JSON needs.
    void string(const QString &text);
    void number(int value);
    void foundVersions(const QMap<QString, FoundVersion> &versions);
    void packageList(const QList<Package> &packages);
    void packageInfo(const PackageInfo &package);

private:
    QByteArray &m_out;
};
