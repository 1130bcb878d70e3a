#pragma once

#include "engine/foundversion.h"
#include "engine/jsonstreamreader.h"
#include "engine/package.h"
#include "engine/packagedepend.h"
#include "engine/packageinfo.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <string_view>
#include <unordered_map>
#include <utility>

// Reads the dependency store's form straight into records, as the JSON reader goes: a missing or mistyped
// string reads as empty, an integer as 0, an object or array as empty. Equal texts share their storage: a
// repository's results repeat the same names, versions and source keys many thousand times.
class DependsJsonReader
{
public:
    explicit DependsJsonReader(JsonStreamReader &json)
        : m_json(&json)
    {
    }

    // The text the JSON reader reads, from its start: with it, equal Depends entries (the same alternatives
    // with the same answers, as most packages that need one library have) are parsed once and shared.
    void setText(const char *text, qint64 size)
    {
        m_text = text;
        m_textSize = size;
    }

    // Where the objects at the depth of Depends entries stand, as the file's structure pass found them (file
    // offsets, in order); the text starts at offset in the file.
    void setEntryBounds(const qint64 *starts, const qint64 *ends, int count, qint64 offset)
    {
        m_boundStarts = starts;
        m_boundEnds = ends;
        m_boundCount = count;
        m_boundOffset = offset;
    }

    // Calls member(name) for each member of an object; anything but an object is skipped.
    template <typename Member>
    void object(Member member)
    {
        if (m_json->peek() != '{') {
            m_json->skipValue();
            return;
        }
        m_json->expect('{');
        if (m_json->accept('}')) {
            return;
        }
        do {
            const std::string_view name = m_json->readUtf8View();
            if (m_json->atError() || !m_json->expect(':')) {
                return;
            }
            member(name);
            if (m_json->atError()) {
                return;
            }
        } while (m_json->accept(','));
        m_json->expect('}');
    }

    template <typename Element>
    void array(Element element)
    {
        if (m_json->peek() != '[') {
            m_json->skipValue();
            return;
        }
        m_json->expect('[');
        if (m_json->accept(']')) {
            return;
        }
        do {
            element();
            if (m_json->atError()) {
                return;
            }
        } while (m_json->accept(','));
        m_json->expect(']');
    }

    // A member name or string value as a shared text.
    QString text(std::string_view bytes);
    QString string();
    int integer() { return m_json->intOrSkip(); }
    void skip() { m_json->skipValue(); }

    QMap<QString, FoundVersion> foundVersions();
    QList<Package> packageList();
    QMap<QString, PackageDepend> dependMap();
    PackageDepend dependEntry();
    // One past the object or array that starts at start in the text; -1 when it does not end there.
    qint64 objectEnd(qint64 start) const;
    // One package member; its key is the name, or "name:architecture" for a further architecture.
    PackageInfo packageInfo(const QString &key);

    // The shared texts and entries, handed out so that they can be freed elsewhere; the reader starts afresh.
    std::unordered_map<std::string_view, QString> takeTexts() { return std::exchange(m_texts, {}); }
    std::unordered_map<std::string_view, PackageDepend> takeEntries() { return std::exchange(m_entries, {}); }

private:
    JsonStreamReader *m_json;
    static constexpr int depthLimit = 64;
    // Texts (in m_text) -> the shared string.
    std::unordered_map<std::string_view, QString> m_texts;
    const char *m_text = nullptr;
    qint64 m_textSize = 0;
    // Raw text of an entry (in m_text) -> the entry.
    std::unordered_map<std::string_view, PackageDepend> m_entries;
    int m_depth = 0;
    const qint64 *m_boundStarts = nullptr;
    const qint64 *m_boundEnds = nullptr;
    int m_boundCount = 0;
    qint64 m_boundOffset = 0;
};
