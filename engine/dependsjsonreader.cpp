/*
 * Builds package records from the store's JSON while a stream reader moves over it once.
 * packageInfo descends through dependMap, dependEntry, packageList and foundVersions, and each
 * hands object() or array() a callback that must consume exactly one value, or the stream loses
 * its place. With setText called first, two caches come into play: one shares equal strings, the
 * other whole entries whose raw bytes are equal. Both are keyed by views into that text, so its
 * buffer has to outlive them, even after takeTexts or takeEntries has handed them out.
 */
#include "engine/dependsjsonreader.h"

#include <algorithm>

QString DependsJsonReader::text(std::string_view bytes)
{
    if (bytes.empty()) {
        return QString();
    }
    // Only bytes that stand in the text stay valid as a key (an escaped string is decoded elsewhere).
    if (!m_text || bytes.data() < m_text || bytes.data() + bytes.size() > m_text + m_textSize) {
        return QString::fromUtf8(bytes.data(), int(bytes.size()));
    }
    // The lookup works on raw bytes, so a repeated text costs no new QString, only another
    // reference to the first one.
    const auto known = m_texts.find(bytes);
    if (known != m_texts.end()) {
        return known->second;
    }
    return m_texts.emplace(bytes, QString::fromUtf8(bytes.data(), int(bytes.size()))).first->second;
}
QString DependsJsonReader::string()
{
    // A value of another type is still consumed whole, so the caller can go on with the next
    // member.
    if (m_json->peek() != '"') {
        m_json->skipValue();
        return QString();
    }
    return text(m_json->readUtf8View());
}

QMap<QString, FoundVersion> DependsJsonReader::foundVersions()
{
    QMap<QString, FoundVersion> versions;
    object([&](std::string_view source) {
        // The key becomes a QString before the nested object is read, so nothing depends on the
        // view once the stream has moved.
        const QString sourceKey = text(source);
        // A missing integer reads as 0.
        FoundVersion found;
        found.status = 0;
        object([&](std::string_view name) {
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
        // The outermost list enters with m_depth 0, so 64 nested levels are read and the 65th
        // comes back empty, with its value skipped to keep the stream in step.
        skip();
        return packages;
    }
    ++m_depth;
    array([&]() {
        Package package;
        package.setStatus(0);
        // Members may come in any order, and the writer puts dependVersion before op, so the parts
        // are gathered here and set as pairs once the object has ended.
        QString op;
        QString version;
        QString altOp;
        QString altVersion;
        object([&](std::string_view name) {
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
    object([&](std::string_view entryKey) {
        const QString key = text(entryKey);
        // Without a text there are no raw bytes to compare, so each entry is parsed straight from
        // the stream.
        if (!m_text) {
            dependMap.insert(key, dependEntry());
            return;
        }
        // The file's structure was checked before: the entry's end is found by its brackets alone.
        if (m_json->peek() != '{') {
            skip();
            return;
        }
        // Bounds are matched by exact offset, so start has to be the opening brace itself, counted
        // from the start of m_text.
        const qint64 start = m_json->offset();
        const qint64 end = objectEnd(start);
        if (end < 0) {
            skip();
            return;
        }
        // The outer reader moves past the entry first; a cached and a newly parsed entry then both
        // leave it at the same place.
        m_json->skipTo(end);
        const std::string_view raw(m_text + start, size_t(end - start));
        const auto known = m_entries.find(raw);
        if (known != m_entries.end()) {
            dependMap.insert(key, known->second);
            return;
        }
        JsonStreamReader entryReader(raw.data(), int(raw.size()));
        JsonStreamReader *outer = m_json;
        // dependEntry and all it calls read through m_json, so it points to the entry's own reader
        // meanwhile. It must be set back before this callback ends, as entryReader is local.
        m_json = &entryReader;
        const PackageDepend entry = dependEntry();
        m_json = outer;
        m_entries.emplace(raw, entry);
        dependMap.insert(key, entry);
    });
    return dependMap;
}

qint64 DependsJsonReader::objectEnd(qint64 start) const
{
    const qint64 size = m_textSize;
    // Bounds are file offsets, while start counts within the text. With the text at 1000 and start
    // 50, 1050 is looked up; a recorded end of 1200 gives 200. The binary search needs the starts
    // in ascending order.
    if (m_boundCount > 0) {
        const qint64 *bound =
            std::lower_bound(m_boundStarts, m_boundStarts + m_boundCount, m_boundOffset + start);
        if (bound != m_boundStarts + m_boundCount && *bound == m_boundOffset + start) {
            const qint64 end = m_boundEnds[bound - m_boundStarts] - m_boundOffset;
            if (end > start && end <= size) {
                return end;
            }
        }
    }
    // Without a usable bound the brackets are counted, both kinds in one depth: {"a":[1]} from 0
    // goes 1, 2, 1, 0 and returns 9.
    int depth = 0;
    for (qint64 i = start; i < size; ++i) {
        const char c = m_text[i];
        if (c == '"') {
            // Brackets inside strings must not count. i lands on the closing quote and the loop
            // steps past it; an unterminated string gives -1.
            i = JsonStreamReader::closingQuote(m_text, i + 1, size);
            if (i >= size) {
                return -1;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                return i + 1;
            }
        }
    }
    return -1;
}

PackageDepend DependsJsonReader::dependEntry()
{
    PackageDepend entry;
    entry.dependStatus = 0;
    object([&](std::string_view name) {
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
    // "libfoo:i386" gives the name "libfoo". The suffix only keeps keys distinct; the architecture
    // itself comes from the member below.
    const int colon = key.indexOf(QLatin1Char(':'));
    package.name = colon >= 0 ? key.left(colon) : key;
    object([&](std::string_view name) {
        if (name == "version") {
            package.version = string();
        } else if (name == "architecture") {
            package.architecture = string();
        } else if (name == "dependMap") {
            package.dependMap = dependMap();
        } else if (name == "dependsStatus") {
            package.dependsStatus = integer();
        } else {
            // Unknown members have to be consumed too, or object() would find their value where it
            // expects a comma or the closing brace.
            skip();
        }
    });
    return package;
}
