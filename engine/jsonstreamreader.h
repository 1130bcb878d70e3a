#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

class QIODevice;

// Reads a JSON text from a device piece by piece, without holding the whole text: the dependency store reads
// the one repository it needs from a file shared by all, and carries the others over to a new file without
// parsing them into values. Every value read or skipped is checked against the JSON grammar; the first fault
// stops the reader (atError), and nothing it read is to be trusted then.
class JsonStreamReader
{
public:
    explicit JsonStreamReader(QIODevice *device);
    // Reads text in memory, which must stay as it is while the reader and what it handed out live.
    JsonStreamReader(const char *data, int size);

    // A reader of text in memory goes on at offset (forward only).
    void skipTo(qint64 offset);

    bool atError() const { return !m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    // Offset in the device of the next byte to read.
    qint64 offset() const { return m_consumed + m_position; }

    // The next significant character without consuming it; 0 at the end of the text or after an error.
    char peek()
    {
        if (m_position < m_buffer.size() && !isBlank(m_buffer.constData()[m_position])) {
            return m_buffer.constData()[m_position];
        }
        return skipBlanks() ? m_buffer.at(m_position) : 0;
    }
    // Consumes the next significant character when it is c.
    bool accept(char c);
    // Consumes c, or stops with an error.
    bool expect(char c);
    // True when nothing but blanks is left.
    bool atEnd();

    // A string value; null (and an error) when the next value is not a string.
    QString readString();
    // The same as UTF-8 bytes, valid until the next read (from memory, they may point into the text).
    const QByteArray &readUtf8();
    // The same as a view: from memory, a string without escapes is shown where it stands, with nothing copied
    // or allocated; otherwise the bytes of readUtf8. Valid until the next read.
    std::string_view readUtf8View();
    // Offset of the first quote, backslash or control character in data at or after from (size when there is
    // none): where a plain run of string text ends. Sixteen bytes at a time where the processor can.
    static qint64 stringStop(const char *data, qint64 from, qint64 size);
    // Offset of the quote that ends the string whose text begins at from (just past its opening quote), size
    // when it does not end: a backslash escapes the byte after it. Control characters are left for the
    // reader to report.
    static qint64 closingQuote(const char *data, qint64 from, qint64 size);
    // An integer value; other numbers read as 0 (the next value must be a number).
    int readInt();
    // Skips one value of any kind.
    bool skipValue();

    // A value of the expected kind, or 0 / an empty string after skipping a value of another kind.
    QString stringOrSkip();
    int intOrSkip();

private:
    static bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    bool fill() { return m_position < m_buffer.size() || refill(); }
    bool refill();
    bool skipBlanks();
    char get()
    {
        if (!fill()) {
            return 0;
        }
        return m_buffer.constData()[m_position++];
    }
    bool fail(const QString &text);
    bool skipString();
    bool skipNumber(QByteArray *text);
    bool skipLiteral(const char *literal);
    bool skipValue(int depth);
    void appendUnit(uint code);

    QIODevice *m_device;
    QByteArray m_buffer;
    int m_position = 0;
    qint64 m_consumed = 0;
    bool m_eof = false;
    QString m_error;
    QByteArray m_scratch;
};

inline qint64 JsonStreamReader::stringStop(const char *data, qint64 from, qint64 size)
{
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1f);
    while (from + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + from));
        const __m128i stops =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                         _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control));
        const int mask = _mm_movemask_epi8(stops);
        if (mask != 0) {
            return from + __builtin_ctz(unsigned(mask));
        }
        from += 16;
    }
#endif
    while (from < size) {
        const char c = data[from];
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
            return from;
        }
        ++from;
    }
    return size;
}

inline qint64 JsonStreamReader::closingQuote(const char *data, qint64 from, qint64 size)
{
    for (;; ++from) {
        from = stringStop(data, from, size);
        if (from >= size || data[from] == '"') {
            return from;
        }
        if (data[from] == '\\') {
            ++from;
        }
    }
}
