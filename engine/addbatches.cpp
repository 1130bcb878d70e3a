/*
 * Groups waiting inclusions by component, architecture, section and type, and keeps a key for each
 * so that isPending() needs no search through the batches. Batches leave through take(), after
 * which the caller owes one unitSettled() per unit; clear() resets the counter itself.
 */
#include "engine/addbatches.h"

void AddBatches::queue(const Unit &unit, const QString &type)
{
    const PackageInfoPtr &record = unit.record;
    Batch *batch = nullptr;
    for (Batch &candidate : m_batches) {
        if (candidate.component == record->component && candidate.architecture == record->architecture &&
            candidate.section == record->section && candidate.type == type) {
            batch = &candidate;
            break;
        }
    }
    if (!batch) {
        m_batches.append(Batch{record->component, record->architecture, record->section, type, {}});
        batch = &m_batches.last();
    }
    batch->units.append(unit);
    ++m_pendingUnits;
    m_pendingKeys.insert(unitKey(record->component, record->architecture, record->name));
}

bool AddBatches::isPending(const PackageInfoPtr &record) const
{
    return m_pendingKeys.contains(unitKey(record->component, record->architecture, record->name));
}

QVector<AddBatches::Batch> AddBatches::take()
{
    // The swap empties the queue before the caller starts work, so whatever is queued later begins
    // new batches.
    QVector<Batch> batches;
    batches.swap(m_batches);
    m_pendingKeys.clear();
    return batches;
}

void AddBatches::clear()
{
    m_batches.clear();
    m_pendingKeys.clear();
    m_pendingUnits = 0;
}

QString AddBatches::unitKey(const QString &component, const QString &architecture, const QString &name)
{
    return component + QLatin1Char('|') + architecture + QLatin1Char('|') + name;
}
