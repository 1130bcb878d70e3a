/*
 * Appends one package record to m_out as compact JSON, in the form DependsJsonReader reads.
 * packageInfo walks the dependency map and calls packageList, which calls itself for providers and
 * foundVersions for the versions; string and number write the leaf values. Members are written in
 * a fixed alphabetical order and maps in key order, so equal data gives equal bytes, which is what
 * lets the reader recognise repeated entries by their raw text.
 */
#include "engine/dependsjsonwriter.h"

void DependsJsonWriter::string(const QString &text)
{
    const int length = text.size();
    const int start = m_out.size();
    // At most three bytes per UTF-16 unit, six for an escaped control character.
    m_out.resize(start + 6 * length + 2);
    // d points into the enlarged buffer, so m_out must not be resized again until the loop is
    // done.
    char *d = m_out.data() + start;
    *d++ = '"';
    // constData, not utf16: it never changes the string, which other writers may read at the same time.
    const ushort *s = reinterpret_cast<const ushort *>(text.constData());
    for (int i = 0; i < length; ++i) {
        const ushort u = s[i];
        if (u >= 0x20 && u < 0x80 && u != '"' && u != '\\') {
            *d++ = char(u);
        } else if (u < 0x80) {
            *d++ = '\\';
            // Only quote, backslash and control characters get here; the first branch took the
            // rest of ASCII.
            switch (u) {
            case '"':
            case '\\':
                *d++ = char(u);
                break;
            case '\b':
                *d++ = 'b';
                break;
            case '\f':
                *d++ = 'f';
                break;
            case '\n':
                *d++ = 'n';
                break;
            case '\r':
                *d++ = 'r';
                break;
            case '\t':
                *d++ = 't';
                break;
            default:
                *d++ = 'u';
                *d++ = '0';
                *d++ = '0';
                *d++ = "0123456789abcdef"[u >> 4];
                *d++ = "0123456789abcdef"[u & 15];
            }
        } else if (u < 0x800) {
            *d++ = char(0xc0 | (u >> 6));
            *d++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && i + 1 < length && QChar::isLowSurrogate(s[i + 1])) {
            // The ++i consumes the low half too. D83D DE00 gives U+1F600, written as the four
            // bytes F0 9F 98 80.
            const uint code = QChar::surrogateToUcs4(u, s[++i]);
            *d++ = char(0xf0 | (code >> 18));
            *d++ = char(0x80 | ((code >> 12) & 0x3f));
            *d++ = char(0x80 | ((code >> 6) & 0x3f));
            *d++ = char(0x80 | (code & 0x3f));
        } else {
            // Half a surrogate pair has no valid UTF-8 form, so U+FFFD takes its place and the
            // output stays valid.
            const uint code = QChar::isSurrogate(u) ? 0xfffd : u;
            *d++ = char(0xe0 | (code >> 12));
            *d++ = char(0x80 | ((code >> 6) & 0x3f));
            *d++ = char(0x80 | (code & 0x3f));
        }
    }
    *d++ = '"';
    // Cuts off the unused part of the worst-case size.
    m_out.resize(int(d - m_out.constData()));
}

void DependsJsonWriter::number(int value)
{
    char text[16];
    char *end = text + sizeof(text);
    char *p = end;
    // Widened before the sign is turned, because -(-2147483648) does not fit in an int.
    qint64 v = value;
    const bool negative = v < 0;
    if (negative) {
        v = -v;
    }
    // Digits are made last to first, filling the buffer from its end: -42 stores 2, 4, then the
    // minus. The body runs once even for 0, which gives "0".
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative) {
        *--p = '-';
    }
    m_out.append(p, int(end - p));
}

void DependsJsonWriter::foundVersions(const QMap<QString, FoundVersion> &versions)
{
    raw('{');
    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        if (it != versions.cbegin()) {
            raw(',');
        }
        string(it.key());
        raw(":{\"status\":");
        number(it.value().status);
        raw(",\"version\":");
        string(it.value().version);
        raw('}');
    }
    raw('}');
}

void DependsJsonWriter::packageList(const QList<Package> &packages)
{
    raw('[');
    bool first = true;
    for (const Package &package : packages) {
        if (!first) {
            raw(',');
        }
        first = false;
        raw("{\"alt_dependVersion\":");
        string(package.altDependVersion());
        raw(",\"alt_op\":");
        string(package.altOp());
        raw(",\"dependVersion\":");
        string(package.dependVersion());
        raw(",\"foundedVersions\":");
        foundVersions(package.foundedVersions);
        raw(",\"name\":");
        string(package.name());
        raw(",\"op\":");
        string(package.op());
        raw(",\"providers\":");
        // The recursion ends at a package without providers, whose list is written as [].
        packageList(package.providers());
        raw(",\"status\":");
        number(package.status());
        raw('}');
    }
    raw(']');
}

// Writes only the value; the package name is not in it, because the reader takes the name from the
// key in front.
void DependsJsonWriter::packageInfo(const PackageInfo &package)
{
    raw("{\"architecture\":");
    string(package.architecture);
    raw(",\"dependMap\":{");
    for (auto it = package.dependMap.cbegin(); it != package.dependMap.cend(); ++it) {
        if (it != package.dependMap.cbegin()) {
            raw(',');
        }
        // The key stays outside the entry's object, so the same alternatives with the same answers
        // give identical entry bytes under different keys.
        string(it.key());
        raw(":{\"dependStatus\":");
        number(it.value().dependStatus);
        raw(",\"packages\":");
        packageList(it.value().packages);
        raw('}');
    }
    raw("},\"dependsStatus\":");
    number(package.dependsStatus);
    raw(",\"version\":");
    string(package.version);
    raw('}');
}
