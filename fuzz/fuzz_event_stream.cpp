// The relay's event stream: bytes in pieces of varying size through the line splitter,
// then each event's data through the event parser.

#include "transport/LineSplitter.h"
#include "transport/RTDBEventParser.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace vellumtide;

namespace {

void handleLine(QByteArrayView line, QString& event, QByteArray& data)
{
    if (line.contains('\n') || line.contains('\r'))
        std::abort();
    if (line.isEmpty()) {
        RTDBEventParser::parseEnvelopes(event, data);
        event.clear();
        data.clear();
    } else if (line.startsWith("event:")) {
        event = QString::fromUtf8(line.sliced(6).trimmed());
    } else if (line.startsWith("data:")) {
        data = line.sliced(5).trimmed().toByteArray();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the size of the pieces the rest arrives in.
    const qsizetype piece = data[0] % 64 + 1;
    const QByteArrayView stream(data + 1, static_cast<qsizetype>(size - 1));
    LineSplitter splitter;
    QString event;
    QByteArray eventData;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        splitter.append(stream.sliced(at, qMin(piece, stream.size() - at)));
        while (const auto line = splitter.nextLine())
            handleLine(*line, event, eventData);
    }
    if (const auto rest = splitter.takeRest())
        handleLine(*rest, event, eventData);
    return 0;
}
