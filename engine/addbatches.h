#pragma once

#include "engine/packageinfo.h"

#include <QSet>
#include <QString>
#include <QVector>

// The add job's inclusions waiting for their reprepro run: new packages of one component, architecture,
// section and file type go in together, up to a limit per run.
class AddBatches
{
public:
    // Inclusions gathered into one reprepro run at most.
    static constexpr int limit = 100;

    // One inclusion waiting in a batch: architecture `slot` of the job's file `fileIndex`.
    struct Unit
    {
        int fileIndex;
        int slot;
        PackageInfoPtr record;
        QString file;
    };
    struct Batch
    {
        QString component;
        QString architecture;
        QString section;
        QString type;
        QVector<Unit> units;
    };

    void queue(const Unit &unit, const QString &type);
    // Whether an inclusion of that component, architecture and name waits.
    bool isPending(const PackageInfoPtr &record) const;
    bool isEmpty() const { return m_batches.isEmpty(); }
    // Enough waits for a run.
    bool full() const { return m_pendingUnits >= limit; }
    // The waiting batches, in the order they were begun; the units count as waiting until settled.
    QVector<Batch> take();
    void unitSettled() { --m_pendingUnits; }
    // Drops everything that waits (after a stop nothing more goes in).
    void clear();

    // "component|architecture|name".
    static QString unitKey(const QString &component, const QString &architecture, const QString &name);

private:
    QVector<Batch> m_batches;
    int m_pendingUnits = 0;
    QSet<QString> m_pendingKeys;
};
