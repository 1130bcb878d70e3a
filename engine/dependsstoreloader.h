#pragma once

#include "engine/packageinfo.h"

#include <QFile>
#include <QFuture>
#include <QSet>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

// Reads the member of one repository from the dependency store's file. A quick pass over the file's
// structure (strings and brackets) finds the member and the boundaries of its package members; the packages
// are then parsed in a few pieces at once on reader threads, and handed on as they are read (the merge puts
// them into the open repository's records straight away, so the stored records and the trees they replace
// are never all in memory together). The file is mapped, and the pages of each piece are given back once it
// is read, so the text never stays in memory beside the records.
class DependsStoreLoader
{
public:
    DependsStoreLoader(const QString &filePath, const QString &repoPath);
    ~DependsStoreLoader();
    DependsStoreLoader(const DependsStoreLoader &) = delete;
    DependsStoreLoader &operator=(const DependsStoreLoader &) = delete;

    // A fault of the file's structure, known at once; after take(), also a fault found in a value.
    bool damaged() const { return !m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    // The file's top level is something other than an object.
    bool notAnObject() const { return m_notAnObject; }

    // Starts reading the packages in pieces on reader threads. With apply, each record is handed to it (on
    // the reader's thread, several at once) instead of being kept.
    void start(const std::function<void(PackageInfo &)> &apply);
    bool started() const { return m_started; }
    // Waits for the pieces (starting them if need be): the records kept, piece by piece (none when the file
    // is damaged).
    QVector<QVector<PackageInfo>> take();
    // Destroys records (and the dependency trees they hold) on a reader thread. The task holds them through
    // a shared pointer: the pool copies its task, and a copy of a table would rebuild it here.
    template <typename T>
    static void discard(T &&garbage)
    {
        using Held = std::decay_t<T>;
        auto held = std::make_shared<Held>(std::forward<T>(garbage));
        discardLater(std::function<void()>([held]() { Held().swap(*held); }));
    }

    // One member of the file's top-level object: offsets of its key's opening quote, of its value, and one
    // past the value.
    struct Member
    {
        QString key;
        qint64 keyStart;
        qint64 valueStart;
        qint64 end;
    };
    struct Scan
    {
        QString error;
        bool notAnObject = false;
        // The member `wanted` (its last one, when it is named twice): the starts of its package members and
        // the offset of its closing brace.
        bool found = false;
        QVector<qint64> starts;
        qint64 end = 0;
        // The bounds of the objects at the depth of Depends entries within the member (offsets of the opening
        // brace and one past the closing one, in order): the reader takes an entry's text without a second
        // pass over it.
        QVector<qint64> entryStarts;
        QVector<qint64> entryEnds;
        QVector<Member> members;
    };
    // The quick pass over the file's structure (strings and brackets; numbers and literals are checked when
    // they are read). False on a fault, with result->error.
    static bool scan(const char *data, qint64 size, const QByteArray &wanted, Scan *result);
    // Gives the pages of a mapped range back.
    static void release(const uchar *data, qint64 size);

    // What tells one state of a file from another: writes replace the file (a new inode), and a file written
    // in place has another time of change.
    struct FileState
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modified = 0;
        qint64 changed = 0;
        bool valid() const { return size >= 0; }
        bool operator==(const FileState &other) const
        {
            return device == other.device && inode == other.inode && size == other.size &&
                   modified == other.modified && changed == other.changed;
        }
    };
    static FileState fileState(int descriptor);
    static FileState fileState(const QString &path);
    // Whether members are the top-level members of the text as it stands: each begins where the last one
    // ended (past a comma) with the same key, its value opens and closes where it says, and the object
    // closes after the last one. A cheap check of a pass made earlier.
    static bool membersFit(const char *data, qint64 size, const QVector<Member> &members);
    // The top-level members the pass found, and the state of the file it read (invalid when there was none).
    const QVector<Member> &members() const { return m_members; }
    FileState state() const { return m_state; }

private:
    struct Piece
    {
        QVector<PackageInfo> packages;
        QString error;
    };

    static void discardLater(std::function<void()> work);
    Piece parse(const char *data, qint64 offset, qint64 size,
                const std::function<void(PackageInfo &)> &apply) const;

    QFile m_file;
    FileState m_state;
    QVector<Member> m_members;
    uchar *m_map = nullptr;
    qint64 m_size = 0;
    QString m_error;
    bool m_notAnObject = false;
    // Start offsets of the package members of the repository's member, and its end.
    QVector<qint64> m_starts;
    qint64 m_end = 0;
    QVector<qint64> m_entryStarts;
    QVector<qint64> m_entryEnds;
    struct Range
    {
        qint64 begin;
        qint64 end;
    };
    // The pieces, in file order; each is read by one of the readers, which take them in turn.
    QVector<Range> m_ranges;
    QVector<Piece> m_read;
    std::atomic<int> m_nextPiece{0};
    QVector<QFuture<void>> m_readers;
    bool m_started = false;
};
