#include "engine/dependsstoreloader.h"

#include "engine/dependsjsonreader.h"
#include "engine/jsonstreamreader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// The readers run on the global pool, where the open job's index readers run. A job that waits for a
// piece not yet started runs it itself, so the pool being busy never blocks the wait.
QThreadPool &readers()
{
    return *QThreadPool::globalInstance();
}

// Readers of one load at most: beyond about this many threads, the readers (which allocate little else than
// the records) wait longer for the process's memory map, as their heaps grow, than they gain.
constexpr int readerLimit = 8;

// Pieces of one load at most, and per pool thread. A piece keeps the pages of its text until it ends (its
// shared entries are found by their text, read again from the first place they stood), so pieces a few
// times more than the pool's threads keep only the text of the pieces in hand in memory.
constexpr int pieceLimit = 64;
constexpr int piecesPerThread = 4;

// The structure pass gives the pages it has read back in steps of this size.
constexpr qint64 releaseStep = 8 << 20;

// Below this size a file is read in one piece.
constexpr qint64 pieceSize = 1 << 20;

// Depth of the Depends entries in the repository's member: package, its members, the entries.
constexpr int entryDepth = 4;

inline bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

// The pages are read again from the page cache when touched.
void DependsStoreLoader::release(const uchar *data, qint64 size)
{
    static const qint64 page = sysconf(_SC_PAGESIZE);
    const quintptr begin = (quintptr(data) + page - 1) / page * page;
    const quintptr end = (quintptr(data) + quintptr(size)) / page * page;
    if (end > begin) {
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
    }
}

DependsStoreLoader::DependsStoreLoader(const QString &filePath, const QString &repoPath)
    : m_file(filePath)
{
    if (!m_file.open(QIODevice::ReadOnly)) {
        return;
    }
    m_state = fileState(m_file.handle());
    m_size = m_file.size();
    if (m_size == 0) {
        return;
    }
    m_map = m_file.map(0, m_size);
    if (!m_map) {
        m_error = m_file.errorString();
        return;
    }
    madvise(m_map, size_t(m_size), MADV_SEQUENTIAL);
    Scan found;
    scan(reinterpret_cast<const char *>(m_map), m_size, repoPath.toUtf8(), &found);
    release(m_map, m_size);
    m_error = found.error;
    m_notAnObject = found.notAnObject;
    m_starts = found.starts;
    m_end = found.end;
    if (m_error.isEmpty()) {
        m_members = std::move(found.members);
    }
    m_entryStarts = std::move(found.entryStarts);
    m_entryEnds = std::move(found.entryEnds);
    if (m_entryStarts.size() != m_entryEnds.size()) {
        m_entryStarts.clear();
        m_entryEnds.clear();
    }
    if (!found.found || m_starts.isEmpty()) {
        return;
    }
}

void DependsStoreLoader::start(const std::function<void(PackageInfo &)> &apply)
{
    if (m_started) {
        return;
    }
    m_started = true;
    if (m_starts.isEmpty() || !m_error.isEmpty()) {
        return;
    }
    // Pieces of about equal size, on package boundaries.
    const qint64 total = m_end - m_starts.first();
    const int count = int(qBound<qint64>(
        1, total / pieceSize, qMin(pieceLimit, piecesPerThread * qMax(2, readers().maxThreadCount()))));
    int from = 0;
    for (int piece = 1; piece <= count; ++piece) {
        const qint64 limit = m_starts.first() + total * piece / count;
        int to = from + 1;
        while (to < m_starts.size() && m_starts.at(to) < limit) {
            ++to;
        }
        if (piece == count) {
            to = m_starts.size();
        }
        const qint64 begin = m_starts.at(from);
        const qint64 end = to < m_starts.size() ? m_starts.at(to) : m_end;
        m_ranges.append(Range{begin, end});
        from = to;
        if (from >= m_starts.size()) {
            break;
        }
    }
    // A few readers take the pieces in turn, each as the last one ends.
    m_read.resize(m_ranges.size());
    Piece *read = m_read.data();
    const int readerCount = qMin(m_ranges.size(), qMin(readerLimit, qMax(1, readers().maxThreadCount())));
    for (int i = 0; i < readerCount; ++i) {
        m_readers.append(QtConcurrent::run(&readers(), [this, read, apply] {
            for (int piece = m_nextPiece.fetch_add(1); piece < m_ranges.size();
                 piece = m_nextPiece.fetch_add(1)) {
                const Range range = m_ranges.at(piece);
                const char *data = reinterpret_cast<const char *>(m_map) + range.begin;
                read[piece] = parse(data, range.begin, range.end - range.begin, apply);
                release(reinterpret_cast<const uchar *>(data), range.end - range.begin);
            }
        }));
    }
}

DependsStoreLoader::~DependsStoreLoader()
{
    for (QFuture<void> &reader : m_readers) {
        reader.waitForFinished();
    }
    if (m_map) {
        m_file.unmap(m_map);
    }
}

bool DependsStoreLoader::scan(const char *data, qint64 size, const QByteArray &repoKey, Scan *result)
{
    qint64 i = 0;
    qint64 released = 0;
    auto fault = [&](const char *text) {
        result->error = QCoreApplication::translate("JsonStreamReader", "%1 at offset %2")
                            .arg(QCoreApplication::translate("JsonStreamReader", text))
                            .arg(i);
        result->starts.clear();
        result->entryStarts.clear();
        result->entryEnds.clear();
        return false;
    };
    auto blanks = [&] {
        while (i < size && isBlank(data[i])) {
            ++i;
        }
    };
    // Past the closing quote of the string whose opening quote is at i.
    auto string = [&]() -> bool {
        i = JsonStreamReader::closingQuote(data, i + 1, size);
        if (i >= size) {
            return fault("Unterminated string");
        }
        ++i;
        return true;
    };
    // Past one value; within the repository's member, the starts of its package members are noted.
    auto value = [&](bool packages) -> bool {
        blanks();
        if (i >= size) {
            return fault("Value expected");
        }
        const char first = data[i];
        if (first != '{' && first != '[') {
            // A number or literal; its grammar is checked when it is read.
            while (i < size && data[i] != ',' && data[i] != '}' && data[i] != ']' && !isBlank(data[i])) {
                if (data[i] == '"' || data[i] == '{' || data[i] == '[' || data[i] == ':') {
                    return fault("Value expected");
                }
                ++i;
            }
            return true;
        }
        // The closing brackets expected, innermost last.
        char stack[512];
        int depth = 0;
        stack[depth++] = first == '{' ? '}' : ']';
        bool expectKey = first == '{';
        ++i;
        if (packages && first == '{') {
            blanks();
            if (i < size && data[i] == '"') {
                result->starts.append(i);
            }
        }
        while (depth > 0) {
            if (i >= size) {
                return fault("Unterminated object or array");
            }
            if (i - released >= releaseStep) {
                // The pages behind are given back as the pass goes, so the text is never all in memory.
                release(reinterpret_cast<const uchar *>(data + released), i - released);
                released = i;
            }
            const char c = data[i];
            switch (c) {
            case '"':
                if (!string()) {
                    return false;
                }
                continue;
            case '{':
            case '[':
                if (depth >= int(sizeof(stack))) {
                    return fault("Nested too deeply");
                }
                if (packages && depth == entryDepth - 1 && c == '{') {
                    result->entryStarts.append(i);
                }
                stack[depth++] = c == '{' ? '}' : ']';
                break;
            case '}':
            case ']':
                if (stack[depth - 1] != c) {
                    return fault("Mismatched bracket");
                }
                if (packages && depth == entryDepth && c == '}') {
                    result->entryEnds.append(i + 1);
                }
                --depth;
                break;
            case ',':
                if (packages && depth == 1) {
                    ++i;
                    blanks();
                    if (i < size && data[i] == '"') {
                        result->starts.append(i);
                    }
                    continue;
                }
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 && !isBlank(c)) {
                    return fault("Value expected");
                }
            }
            ++i;
        }
        Q_UNUSED(expectKey)
        return true;
    };

    blanks();
    if (i >= size) {
        // Blanks only: no repository.
        return true;
    }
    if (data[i] != '{') {
        result->notAnObject =
            data[i] == '[' || data[i] == '"' || (data[i] >= '0' && data[i] <= '9') || data[i] == '-';
        return fault("Value expected");
    }
    ++i;
    blanks();
    if (i < size && data[i] == '}') {
        ++i;
    } else {
        for (;;) {
            blanks();
            if (i >= size || data[i] != '"') {
                return fault("Member name expected");
            }
            const qint64 quoteStart = i;
            const qint64 keyStart = i + 1;
            if (!string()) {
                return false;
            }
            QByteArray key = QByteArray::fromRawData(data + keyStart, int(i - 1 - keyStart));
            if (key.contains('\\')) {
                // Escapes in a repository path: decoded the long way.
                QByteArray quoted = QByteArray(data + keyStart - 1, int(i - keyStart + 1));
                QBuffer buffer(&quoted);
                buffer.open(QIODevice::ReadOnly);
                JsonStreamReader json(&buffer);
                key = json.readString().toUtf8();
            }
            const bool ours = key == repoKey;
            blanks();
            if (i >= size || data[i] != ':') {
                return fault("\":\" expected");
            }
            ++i;
            if (ours) {
                // A repository named twice counts with its last member.
                result->starts.clear();
                result->entryStarts.clear();
                result->entryEnds.clear();
            }
            blanks();
            const qint64 valueStart = i;
            if (!value(ours)) {
                return false;
            }
            result->members.append(Member{QString::fromUtf8(key), quoteStart, valueStart, i});
            if (ours) {
                result->found = true;
                // Before the closing brace of the member.
                result->end = i - 1;
            }
            blanks();
            if (i < size && data[i] == ',') {
                ++i;
                continue;
            }
            if (i < size && data[i] == '}') {
                ++i;
                break;
            }
            return fault("\"}\" expected");
        }
    }
    blanks();
    if (i != size) {
        return fault("Text after the end");
    }
    return true;
}

namespace {

DependsStoreLoader::FileState stateOf(const struct stat &status)
{
    DependsStoreLoader::FileState state;
    state.device = quint64(status.st_dev);
    state.inode = quint64(status.st_ino);
    state.size = qint64(status.st_size);
    state.modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    state.changed = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return state;
}

} // namespace

DependsStoreLoader::FileState DependsStoreLoader::fileState(int descriptor)
{
    struct stat status
    {
    };
    return descriptor >= 0 && ::fstat(descriptor, &status) == 0 ? stateOf(status) : FileState();
}

DependsStoreLoader::FileState DependsStoreLoader::fileState(const QString &path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? stateOf(status) : FileState();
}

bool DependsStoreLoader::membersFit(const char *data, qint64 size, const QVector<Member> &members)
{
    qint64 i = 0;
    auto blanks = [&] {
        while (i < size && isBlank(data[i])) {
            ++i;
        }
    };
    blanks();
    if (i >= size) {
        return members.isEmpty();
    }
    if (data[i] != '{') {
        return false;
    }
    ++i;
    for (int m = 0; m < members.size(); ++m) {
        blanks();
        if (m > 0) {
            if (i >= size || data[i] != ',') {
                return false;
            }
            ++i;
            blanks();
        }
        const Member &member = members.at(m);
        if (member.keyStart != i || member.valueStart <= i + 2 || member.end <= member.valueStart ||
            member.end > size || data[i] != '"') {
            return false;
        }
        // The key as it stands (a key with escapes is left to a new pass), then the colon.
        const QByteArray key = member.key.toUtf8();
        qint64 k = i + 1;
        if (k + key.size() >= size || std::memcmp(data + k, key.constData(), size_t(key.size())) != 0 ||
            data[k + key.size()] != '"') {
            return false;
        }
        k += key.size() + 1;
        while (k < size && isBlank(data[k])) {
            ++k;
        }
        if (k >= size || data[k] != ':') {
            return false;
        }
        ++k;
        while (k < size && isBlank(data[k])) {
            ++k;
        }
        if (k != member.valueStart) {
            return false;
        }
        const char open = data[member.valueStart];
        const char close = data[member.end - 1];
        if ((open == '{' && close != '}') || (open == '[' && close != ']') ||
            (open != '{' && open != '[' && (close == '}' || close == ']'))) {
            return false;
        }
        i = member.end;
    }
    blanks();
    if (i >= size || data[i] != '}') {
        return false;
    }
    ++i;
    blanks();
    return i == size;
}

DependsStoreLoader::Piece DependsStoreLoader::parse(const char *data, qint64 offset, qint64 size,
                                                    const std::function<void(PackageInfo &)> &apply) const
{
    Piece piece;
    JsonStreamReader json(data, int(size));
    DependsJsonReader reader(json);
    reader.setText(data, size);
    reader.setEntryBounds(m_entryStarts.constData(), m_entryEnds.constData(), m_entryStarts.size(), offset);
    while (!json.atEnd()) {
        const QString key = json.readString();
        if (json.atError() || !json.expect(':')) {
            break;
        }
        PackageInfo package = reader.packageInfo(key);
        if (json.atError()) {
            break;
        }
        if (apply) {
            apply(package);
        } else {
            piece.packages.append(std::move(package));
        }
        if (json.atError() || !json.accept(',')) {
            break;
        }
    }
    // Freeing the shared texts and entries takes a while; it need not hold up the merge.
    discard(reader.takeTexts());
    discard(reader.takeEntries());
    if (json.atError()) {
        piece.error = json.errorString();
    } else if (!json.atEnd()) {
        piece.error = QCoreApplication::translate("JsonStreamReader", "\",\" expected");
    }
    return piece;
}

QVector<QVector<PackageInfo>> DependsStoreLoader::take()
{
    start(nullptr);
    for (QFuture<void> &reader : m_readers) {
        reader.waitForFinished();
    }
    m_readers.clear();
    QVector<QVector<PackageInfo>> pieces;
    for (Piece &read : m_read) {
        if (!read.error.isEmpty() && m_error.isEmpty()) {
            m_error = read.error;
        }
        pieces.append(std::move(read.packages));
    }
    m_read.clear();
    if (!m_error.isEmpty()) {
        discard(std::move(pieces));
        return {};
    }
    return pieces;
}

void DependsStoreLoader::discardLater(std::function<void()> work)
{
    QtConcurrent::run(&readers(), std::move(work));
}
