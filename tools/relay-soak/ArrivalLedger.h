#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace vellumtide::soak {

// What the phone wrote and what reached onItemArrived, counted by id. A fresh envelope must
// arrive exactly once; a stale one never; an envelope with an id that already arrived
// adds nothing.
class ArrivalLedger final
{
public:
    struct Counts
    {
        qint64 freshWritten = 0;
        qint64 staleWritten = 0;
        qint64 replaysWritten = 0;  // the same bytes again
        qint64 resealedWritten = 0; // a used id with a new nonce
        qint64 delivered = 0;       // fresh ids that arrived, each counted once
        qint64 duplicates = 0;      // arrivals beyond an id's first
        qint64 staleArrived = 0;
        qint64 unknownArrived = 0; // ids never written
        qint64 lost() const { return freshWritten - delivered; }
    };

    void wroteFresh(const QString& id, const QByteArray& json);
    void wroteStale(const QString& id);
    void wroteReplay() { ++m_counts.replaysWritten; }
    void wroteResealed() { ++m_counts.resealedWritten; }
    void arrived(const QString& id);

    const Counts& counts() const { return m_counts; }
    bool allFreshArrived() const { return m_counts.delivered == m_counts.freshWritten; }
    qint64 backlog() const { return m_counts.freshWritten - m_counts.delivered; }
    // Every arrival counted, duplicates too.
    qint64 arrivals() const { return m_arrivals; }

    // The id of the arrival `back` places before the latest (0: the latest), and the bytes
    // the phone wrote for it.
    qsizetype deliveredCount() const { return m_deliveryOrder.size(); }
    const QString& deliveredId(qsizetype back) const;
    QByteArray writtenJson(const QString& id) const { return m_entries.value(id).json; }
    // Up to `limit` fresh ids written and not yet arrived.
    QList<QString> missing(qsizetype limit) const;

private:
    enum class Kind
    {
        fresh,
        stale
    };
    struct Entry
    {
        Kind kind = Kind::fresh;
        int arrivals = 0;
        QByteArray json;
    };

    QHash<QString, Entry> m_entries;
    QList<QString> m_deliveryOrder;
    Counts m_counts;
    qint64 m_arrivals = 0;
};

} // namespace vellumtide::soak
