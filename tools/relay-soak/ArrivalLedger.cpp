#include "ArrivalLedger.h"

namespace vellumtide::soak {

void ArrivalLedger::wroteFresh(const QString& id, const QByteArray& json)
{
    m_entries.insert(id, Entry{Kind::fresh, 0, json});
    ++m_counts.freshWritten;
}

void ArrivalLedger::wroteStale(const QString& id)
{
    m_entries.insert(id, Entry{Kind::stale, 0, {}});
    ++m_counts.staleWritten;
}

void ArrivalLedger::arrived(const QString& id)
{
    ++m_arrivals;
    const auto entry = m_entries.find(id);
    if (entry == m_entries.end()) {
        ++m_counts.unknownArrived;
        return;
    }
    if (entry->kind == Kind::stale) {
        ++m_counts.staleArrived;
        return;
    }
    if (++entry->arrivals > 1) {
        ++m_counts.duplicates;
        return;
    }
    ++m_counts.delivered;
    m_deliveryOrder.append(id);
}

const QString& ArrivalLedger::deliveredId(qsizetype back) const
{
    return m_deliveryOrder.at(m_deliveryOrder.size() - 1 - back);
}

QList<QString> ArrivalLedger::missing(qsizetype limit) const
{
    QList<QString> ids;
    for (auto it = m_entries.cbegin(); it != m_entries.cend() && ids.size() < limit; ++it) {
        if (it->kind == Kind::fresh && it->arrivals == 0)
            ids.append(it.key());
    }
    return ids;
}

} // namespace vellumtide::soak
