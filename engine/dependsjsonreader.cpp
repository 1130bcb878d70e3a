#include "engine/dependsjsonreader.h"

#include <QBuffer>

QString DependsJsonReader::text(const QByteArray &bytes)
{
    if (bytes.isEmpty()) {
        return QString();
    }
    const auto known = m_texts.constFind(bytes);
    if (known != m_texts.constEnd()) {
        return *known;
    }
    const QString text = QString::fromUtf8(bytes);
    m_texts.insert(bytes, text);
    return text;
}
QString DependsJsonReader::string()
{
    if (m_json->peek() != '"') {
        m_json->skipValue();
        return QString();
    }
    return text(m_json->readUtf8());
}

QMap<QString, FoundVersion> DependsJsonReader::foundVersions()
{
    QMap<QString, FoundVersion> versions;
    object([&](const QByteArray &source) {
        const QString sourceKey = text(source);
        // A missing integer reads as 0.
        FoundVersion found;
        found.status = 0;
        object([&](const QByteArray &name) {
            if (name == "version") {
                found.version = string();
            } else if (name == "status") {
                found.status = integer();
            } else {
                skip();
            }
        });
        versions.insert(sourceKey, found);
    });
    return versions;
}

QList<Package> DependsJsonReader::packageList()
{
    QList<Package> packages;
    // Providers nest; a file nested deeper than any check makes is not followed further.
    if (m_depth >= depthLimit) {
        skip();
        return packages;
    }
    ++m_depth;
    array([&]() {
        Package package;
        package.setStatus(0);
        QString op;
        QString version;
        QString altOp;
        QString altVersion;
        object([&](const QByteArray &name) {
            if (name == "name") {
                package.setName(string());
            } else if (name == "op") {
                op = string();
            } else if (name == "dependVersion") {
                version = string();
            } else if (name == "alt_op") {
                altOp = string();
            } else if (name == "alt_dependVersion") {
                altVersion = string();
            } else if (name == "providers") {
                package.providers() = packageList();
            } else if (name == "status") {
                package.setStatus(integer());
            } else if (name == "foundedVersions") {
                package.foundedVersions = foundVersions();
            } else {
                skip();
            }
        });
        package.setConstraint(op, version);
        package.setAltConstraint(altOp, altVersion);
        packages.append(package);
    });
    --m_depth;
    return packages;
}

QMap<QString, PackageDepend> DependsJsonReader::dependMap()
{
    QMap<QString, PackageDepend> dependMap;
    object([&](const QByteArray &entryKey) {
        const QString key = text(entryKey);
        if (!m_text) {
            dependMap.insert(key, dependEntry());
            return;
        }
        m_json->peek();
        const qint64 start = m_json->offset();
        if (!m_json->skipValue()) {
            return;
        }
        const QByteArray raw = QByteArray::fromRawData(m_text + start, int(m_json->offset() - start));
        const auto known = m_entries.constFind(raw);
        if (known != m_entries.constEnd()) {
            dependMap.insert(key, *known);
            return;
        }
        QByteArray bytes = raw;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        JsonStreamReader entryReader(&buffer);
        JsonStreamReader *outer = m_json;
        m_json = &entryReader;
        const PackageDepend entry = dependEntry();
        m_json = outer;
        m_entries.insert(raw, entry);
        dependMap.insert(key, entry);
    });
    return dependMap;
}

PackageDepend DependsJsonReader::dependEntry()
{
    PackageDepend entry;
    entry.dependStatus = 0;
    object([&](const QByteArray &name) {
        if (name == "dependStatus") {
            entry.dependStatus = integer();
        } else if (name == "packages") {
            entry.packages = packageList();
        } else {
            skip();
        }
    });
    return entry;
}

PackageInfo DependsJsonReader::packageInfo(const QString &key)
{
    PackageInfo package;
    const int colon = key.indexOf(QLatin1Char(':'));
    package.name = colon >= 0 ? key.left(colon) : key;
    object([&](const QByteArray &name) {
        if (name == "version") {
            package.version = string();
        } else if (name == "architecture") {
            package.architecture = string();
        } else if (name == "dependMap") {
            package.dependMap = dependMap();
        } else if (name == "dependsStatus") {
            package.dependsStatus = integer();
        } else {
            skip();
        }
    });
    return package;
}
