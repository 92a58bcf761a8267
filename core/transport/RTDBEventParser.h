#pragma once

#include "model/WireEnvelope.h"

#include <QByteArray>
#include <QList>
#include <QStringView>

#include <functional>

namespace vellumtide {

// Turns one event of the database's event stream into the envelopes it carries, and
// tells stale envelopes apart. Stateless; callable from any thread.
//
// An event's data line is {"path":"/","data":{"<key>":{envelope},…}} for the whole
// followed location, or {"path":"/<key>","data":{envelope}} for one child; "data" is null
// for a deletion.
class RTDBEventParser final
{
public:
    RTDBEventParser() = delete;

    // Envelopes older than this are not delivered.
    static constexpr qint64 defaultMaxAgeMs = 600'000;

    // The envelopes in a "put" or "patch" event, oldest first (a stable sort by
    // createdAtMs, so equal stamps keep document order). Any other event type, JSON
    // that does not parse, a root that is not an object, a "path" that is missing or
    // not a string, and a missing or null "data" give an empty list. At path "/" every
    // member of "data" that decodes as an envelope is kept and the others are skipped;
    // at any other path "data" must itself be an envelope. Never fails. Reads in place,
    // without a copy, when `jsonData` has WireEnvelope::jsonPaddingBytes() of spare
    // capacity behind its end.
    static QList<WireEnvelope> parseEnvelopes(QStringView eventType, const QByteArray& jsonData);

    // Called with the inbox key an envelope was found under (empty when the event's path
    // names no direct child) and the envelope.
    using EnvelopeVisitor = std::function<void(const QString& key, WireEnvelope envelope)>;

    // As parseEnvelopes, but hands each envelope over as it is decoded, in document order,
    // so that the caller keeps only what it needs of a large event. False when the JSON
    // turns out not to parse; envelopes visited before that should then be disregarded.
    static bool visitEnvelopes(QStringView eventType, const QByteArray& jsonData,
                               const EnvelopeVisitor& visit);

    // True when the envelope is more than `maxAgeMs` old at `nowMs`. A stamp in the
    // future is never stale; one exactly `maxAgeMs` old is not. Ages beyond the range of
    // 64-bit integers still compare correctly.
    static bool isStale(qint64 createdAtMs, qint64 nowMs = currentTimeMs(),
                        qint64 maxAgeMs = defaultMaxAgeMs);

    // Wall-clock milliseconds since the Unix epoch.
    static qint64 currentTimeMs();
};

} // namespace vellumtide
