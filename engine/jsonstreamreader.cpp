/*
 * Pulls JSON values one at a time from a device, in chunks, or from a block of memory, without
 * building a document tree. The caller drives it: it accepts punctuation, reads the strings and
 * integers it wants and skips the rest, in the order of the text. Bytes pass through m_buffer,
 * with m_position as the cursor and refill() fetching the next chunk. The first failure empties
 * the buffer and marks the input as ended, so later calls find nothing more to read and the error
 * stays for the caller to check.
 */
#include "engine/jsonstreamreader.h"

#include <QCoreApplication>
#include <QIODevice>

namespace {

// 1048576 bytes per read from the device. A token may cross from one chunk into the next, which
// the loops around fill() allow for.
constexpr int chunkSize = 1 << 20;
// Deeper nesting than any store holds is taken as damage (and keeps the stack small).
constexpr int depthLimit = 512;

} // namespace

JsonStreamReader::JsonStreamReader(QIODevice *device)
    : m_device(device)
{
}

// The bytes are not copied: the caller's block must outlive the reader and the views taken from
// it. With m_eof set from the start, refill() never reaches the null device.
JsonStreamReader::JsonStreamReader(const char *data, int size)
    : m_device(nullptr)
    , m_buffer(QByteArray::fromRawData(data, size))
    , m_eof(true)
{
}

void JsonStreamReader::skipTo(qint64 offset)
{
    // Works from memory only, and only forwards; an offset behind the cursor or past the end is
    // ignored. An offset equal to the size puts the cursor at the end.
    if (!m_device && offset >= m_position && offset <= m_buffer.size()) {
        m_position = int(offset);
    }
}

bool JsonStreamReader::refill()
{
    if (m_position < m_buffer.size()) {
        return true;
    }
    if (m_eof || atError()) {
        return false;
    }
    // Adds up the chunks already used, so that positions can be counted from the start of the
    // input: after one full chunk this is 1048576.
    m_consumed += m_buffer.size();
    m_position = 0;
    m_buffer.resize(chunkSize);
    const qint64 read = m_device->read(m_buffer.data(), chunkSize);
    // A read of 0 bytes is taken as the end of the input, a negative one as an error.
    if (read <= 0) {
        m_buffer.clear();
        m_eof = true;
        if (read < 0) {
            fail(m_device->errorString());
        }
        return false;
    }
    m_buffer.resize(int(read));
    return true;
}

bool JsonStreamReader::fail(const QString &text)
{
    // The first error wins. Later ones are mostly its consequences, so callers may call fail()
    // again without losing the cause.
    if (m_error.isEmpty()) {
        m_error = QCoreApplication::translate("JsonStreamReader", "%1 at offset %2").arg(text).arg(offset());
    }
    m_eof = true;
    m_buffer.clear();
    m_position = 0;
    return false;
}

bool JsonStreamReader::skipBlanks()
{
    for (;;) {
        if (!fill()) {
            return false;
        }
        // Fetched again after each fill(), which may have replaced the buffer's contents.
        const char *data = m_buffer.constData();
        const int size = m_buffer.size();
        while (m_position < size && isBlank(data[m_position])) {
            ++m_position;
        }
        if (m_position < size) {
            return true;
        }
    }
}

bool JsonStreamReader::accept(char c)
{
    // A 0 from peek() means that nothing is left, so it is not accepted as a character.
    if (peek() != c || c == 0) {
        return false;
    }
    get();
    return true;
}

bool JsonStreamReader::expect(char c)
{
    if (accept(c)) {
        return true;
    }
    return fail(QCoreApplication::translate("JsonStreamReader", "\"%1\" expected").arg(QLatin1Char(c)));
}

bool JsonStreamReader::atEnd()
{
    // True only when nothing but blanks is left. After an error it is false, so a loop that runs
    // until atEnd() must check for errors too.
    return !skipBlanks() && !atError();
}

// An error gives a null string and an empty JSON string a non-null one, so isNull() tells them
// apart.
QString JsonStreamReader::readString()
{
    const QByteArray &bytes = readUtf8();
    if (atError()) {
        return QString();
    }
    // An empty string is a string all the same.
    return bytes.isEmpty() ? QStringLiteral("") : QString::fromUtf8(bytes);
}

// Appends one code point to m_scratch as UTF-8, in one to four bytes. For example 0x20ac takes the
// three-byte branch and becomes e2 82 ac.
void JsonStreamReader::appendUnit(uint code)
{
    if (code < 0x80) {
        m_scratch.append(char(code));
    } else if (code < 0x800) {
        m_scratch.append(char(0xc0 | (code >> 6)));
        m_scratch.append(char(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        m_scratch.append(char(0xe0 | (code >> 12)));
        m_scratch.append(char(0x80 | ((code >> 6) & 0x3f)));
        m_scratch.append(char(0x80 | (code & 0x3f)));
    } else {
        m_scratch.append(char(0xf0 | (code >> 18)));
        m_scratch.append(char(0x80 | ((code >> 12) & 0x3f)));
        m_scratch.append(char(0x80 | ((code >> 6) & 0x3f)));
        m_scratch.append(char(0x80 | (code & 0x3f)));
    }
}

// From memory, a string without escapes comes back as a view into the caller's block, and
// m_scratch is not touched. Otherwise the view points to m_scratch's data and holds only until the
// next string is read.
std::string_view JsonStreamReader::readUtf8View()
{
    if (!m_device && peek() == '"') {
        const char *data = m_buffer.constData();
        const int size = m_buffer.size();
        // With the opening quote at 5 and two characters after it, the stop is at 8: the view
        // takes 2 bytes from 6 and the cursor moves to 9. With an escape or a damaged string the
        // cursor stays on the quote and readUtf8() starts over.
        const int end = int(stringStop(data, m_position + 1, size));
        if (end < size && data[end] == '"') {
            const std::string_view view(data + m_position + 1, size_t(end - m_position - 1));
            m_position = end + 1;
            return view;
        }
    }
    const QByteArray &bytes = readUtf8();
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// Returns a reference to m_scratch, which the next string read overwrites. After an error the
// result is empty, never half a string.
const QByteArray &JsonStreamReader::readUtf8()
{
    m_scratch.clear();
    if (!expect('"')) {
        return m_scratch;
    }
    if (!m_device) {
        // From memory: a string without escapes is handed out where it stands.
        const char *data = m_buffer.constData();
        const int size = m_buffer.size();
        // stringStop() gives the index of the next quote, backslash or control character, or size
        // when there is none.
        const int end = int(stringStop(data, m_position, size));
        if (end < size && data[end] == '"') {
            m_scratch = QByteArray::fromRawData(data + m_position, end - m_position);
            m_position = end + 1;
            return m_scratch;
        }
    }
    // The bytes between the quotes, escapes resolved; most strings come out of one buffer in one piece.
    uint highSurrogate = 0;
    for (;;) {
        if (!fill()) {
            fail(QCoreApplication::translate("JsonStreamReader", "Unterminated string"));
            m_scratch.clear();
            return m_scratch;
        }
        const char *data = m_buffer.constData();
        const int size = m_buffer.size();
        const int start = m_position;
        m_position = int(stringStop(data, m_position, size));
        // Tested so that a chunk ending between the two halves of a pair does not count as text
        // between them.
        if (m_position > start) {
            if (highSurrogate) {
                appendUnit(0xfffd);
                highSurrogate = 0;
            }
            m_scratch.append(data + start, m_position - start);
        }
        // The chunk is used up before the string has ended: go on with the next one.
        if (m_position == size) {
            continue;
        }
        const char c = get();
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            fail(QCoreApplication::translate("JsonStreamReader", "Control character in a string"));
            m_scratch.clear();
            return m_scratch;
        }
        const char e = get();
        if (e != 'u' && highSurrogate) {
            appendUnit(0xfffd);
            highSurrogate = 0;
        }
        switch (e) {
        case '"':
        case '\\':
        case '/':
            m_scratch.append(e);
            break;
        case 'b':
            m_scratch.append('\b');
            break;
        case 'f':
            m_scratch.append('\f');
            break;
        case 'n':
            m_scratch.append('\n');
            break;
        case 'r':
            m_scratch.append('\r');
            break;
        case 't':
            m_scratch.append('\t');
            break;
        case 'u': {
            uint unit = 0;
            for (int i = 0; i < 4; ++i) {
                const char h = get();
                const int digit = h >= '0' && h <= '9'   ? h - '0'
                                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                         : -1;
                if (digit < 0) {
                    fail(QCoreApplication::translate("JsonStreamReader", "Bad \\u escape"));
                    m_scratch.clear();
                    return m_scratch;
                }
                unit = unit * 16 + uint(digit);
            }
            if (highSurrogate && unit >= 0xdc00 && unit < 0xe000) {
                appendUnit(0x10000 + ((highSurrogate - 0xd800) << 10) + (unit - 0xdc00));
                highSurrogate = 0;
            } else {
                if (highSurrogate) {
                    appendUnit(0xfffd);
                    highSurrogate = 0;
                }
                if (unit >= 0xd800 && unit < 0xdc00) {
                    highSurrogate = unit;
                } else {
                    // A second half without a first one becomes U+FFFD, since a lone surrogate has
                    // no valid UTF-8 form.
                    appendUnit(unit >= 0xdc00 && unit < 0xe000 ? 0xfffd : unit);
                }
            }
            break;
        }
        default:
            fail(QCoreApplication::translate("JsonStreamReader", "Bad escape"));
            m_scratch.clear();
            return m_scratch;
        }
    }
    if (highSurrogate) {
        appendUnit(0xfffd);
    }
    return m_scratch;
}

// Applies the same checks on escapes and control characters as readUtf8() but stores nothing;
// unpaired surrogates pass in both.
bool JsonStreamReader::skipString()
{
    if (!expect('"')) {
        return false;
    }
    for (;;) {
        if (!fill()) {
            return fail(QCoreApplication::translate("JsonStreamReader", "Unterminated string"));
        }
        const char *data = m_buffer.constData();
        const int size = m_buffer.size();
        m_position = int(stringStop(data, m_position, size));
        if (m_position == size) {
            continue;
        }
        const char c = get();
        if (c == '"') {
            return true;
        }
        if (c != '\\') {
            return fail(QCoreApplication::translate("JsonStreamReader", "Control character in a string"));
        }
        const char e = get();
        if (e == 'u') {
            for (int i = 0; i < 4; ++i) {
                const char h = get();
                if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) {
                    return fail(QCoreApplication::translate("JsonStreamReader", "Bad \\u escape"));
                }
            }
        } else if (!e || !QByteArray("\"\\/bfnrt").contains(e)) {
            return fail(QCoreApplication::translate("JsonStreamReader", "Bad escape"));
        }
    }
}

// Consumes one number by the grammar below and, when text is given, collects its characters. It
// stops at the first character that does not fit: of 012 only the 0 is taken, and the caller's
// next expect() fails on the 1.
bool JsonStreamReader::skipNumber(QByteArray *text)
{
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    auto next = [this]() { return fill() ? m_buffer.at(m_position) : char(0); };
    // Keeps the copied text in step with the cursor, which matters when a number crosses a chunk
    // boundary and its start is no longer in the buffer.
    auto take = [this, text]() {
        const char c = get();
        if (text) {
            text->append(c);
        }
    };
    auto digits = [&]() {
        int count = 0;
        while (next() >= '0' && next() <= '9') {
            take();
            ++count;
        }
        return count;
    };
    if (next() == '-') {
        take();
    }
    if (next() == '0') {
        take();
    } else if (digits() == 0) {
        return fail(QCoreApplication::translate("JsonStreamReader", "Bad number"));
    }
    if (next() == '.') {
        take();
        if (digits() == 0) {
            return fail(QCoreApplication::translate("JsonStreamReader", "Bad number"));
        }
    }
    if (next() == 'e' || next() == 'E') {
        take();
        if (next() == '+' || next() == '-') {
            take();
        }
        if (digits() == 0) {
            return fail(QCoreApplication::translate("JsonStreamReader", "Bad number"));
        }
    }
    return !atError();
}

// Checks only the literal's own characters; trailing letters, as in truex, are left for the
// caller's next call to reject.
bool JsonStreamReader::skipLiteral(const char *literal)
{
    for (const char *c = literal; *c; ++c) {
        if (get() != *c) {
            return fail(QCoreApplication::translate("JsonStreamReader", "Bad literal"));
        }
    }
    return true;
}

int JsonStreamReader::readInt()
{
    // Called for its effect on the cursor, which the code below reads directly; the returned
    // character is not needed.
    peek();
    if (!m_device) {
        // Most integers are a few plain digits: read where they stand.
        const char *data = m_buffer.constData();
        const int size = m_buffer.size();
        int i = m_position;
        const bool negative = i < size && data[i] == '-';
        if (negative) {
            ++i;
        }
        const int first = i;
        int value = 0;
        // Nine digits at most, so the sum cannot overflow: 999999999 still fits an int. A tenth
        // digit makes the number not plain and sends it to the general path.
        while (i < size && i - first < 9 && data[i] >= '0' && data[i] <= '9') {
            value = value * 10 + (data[i] - '0');
            ++i;
        }
        const int count = i - first;
        // A leading zero, a fraction, an exponent or a further digit rules out the short path. The
        // cursor has not moved yet, so skipNumber() reads the same number from its start.
        const bool plain = count > 0 && (count == 1 || data[first] != '0') &&
                           (i >= size || (data[i] != '.' && data[i] != 'e' && data[i] != 'E' &&
                                          (data[i] < '0' || data[i] > '9')));
        if (plain) {
            m_position = i;
            return negative ? -value : value;
        }
    }
    QByteArray text;
    if (!skipNumber(&text)) {
        return 0;
    }
    bool ok = false;
    // Through double, so 5.0 gives 5 and 1e3 gives 1000, while 2.5 is no integer and gives 0. A
    // syntax error also gives 0; only the error state tells the two apart.
    const double value = text.toDouble(&ok);
    // As QJsonValue::toInt: a number that is no int reads as 0.
    if (!ok || value != double(int(value)) || value > 2147483647.0 || value < -2147483648.0) {
        return 0;
    }
    return int(value);
}

bool JsonStreamReader::skipValue()
{
    return skipValue(0);
}

bool JsonStreamReader::skipValue(int depth)
{
    // The outermost value has depth 0 and a value at depth 513 is refused; each level is one
    // recursive call.
    if (depth > depthLimit) {
        return fail(QCoreApplication::translate("JsonStreamReader", "Nested too deeply"));
    }
    const char c = peek();
    switch (c) {
    case '"':
        return skipString();
    case '{':
        get();
        // An empty object is settled here because the loop demands a member. For the same reason a
        // comma before the closing brace fails with "Member name expected".
        if (accept('}')) {
            return true;
        }
        do {
            if (peek() != '"') {
                return fail(QCoreApplication::translate("JsonStreamReader", "Member name expected"));
            }
            if (!skipString() || !expect(':') || !skipValue(depth + 1)) {
                return false;
            }
        } while (accept(','));
        return expect('}');
    case '[':
        get();
        if (accept(']')) {
            return true;
        }
        // As with objects, a comma must be followed by a value: [1,] fails in skipValue() at the
        // bracket.
        do {
            if (!skipValue(depth + 1)) {
                return false;
            }
        } while (accept(','));
        return expect(']');
    case 't':
        return skipLiteral("true");
    case 'f':
        return skipLiteral("false");
    case 'n':
        return skipLiteral("null");
    case 0:
        return atError() ? false : fail(QCoreApplication::translate("JsonStreamReader", "Value expected"));
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            return skipNumber(nullptr);
        }
        return fail(QCoreApplication::translate("JsonStreamReader", "Value expected"));
    }
}

// For members whose type may vary: any other value is consumed whole and gives a null string, so
// the reader stands behind the value unless the text is damaged.
QString JsonStreamReader::stringOrSkip()
{
    if (peek() == '"') {
        return readString();
    }
    skipValue();
    return QString();
}

// The counterpart for integers: a string such as "12" is skipped, not converted, and gives 0.
int JsonStreamReader::intOrSkip()
{
    const char c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        return readInt();
    }
    skipValue();
    return 0;
}
