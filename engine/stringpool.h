#pragma once

#include <QSet>
#include <QString>

// Gives equal strings one shared storage: an index repeats the same dependency names, relations, versions
// and sections thousands of times. Not thread-safe; one pool per reader.
class StringPool
{
public:
    QString intern(const QString &text)
    {
        if (text.isEmpty()) {
            return QString();
        }
        const auto it = m_strings.constFind(text);
        if (it != m_strings.constEnd()) {
            return *it;
        }
        m_strings.insert(text);
        return text;
    }

private:
    QSet<QString> m_strings;
};
