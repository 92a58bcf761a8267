/*
 * Finds where an HTTP request's header ends and what Content-Length it states, working on raw
 * buffered bytes. parseRequestHead looks for CR LF CR LF, checks that the header is valid UTF-8
 * and passes it to contentLengthOf. contentLengthOf scans each line for the name and reads its
 * value with parseDecimal. completeBody combines the two to slice out a body that has fully
 * arrived.
 */
#include "transport/HttpFraming.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <limits>

namespace vellumtide::http {

namespace {

constexpr QByteArrayView headerEnd("\r\n\r\n");

bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// An optional sign and one or more ASCII digits, nothing else, within 64 bits.
std::optional<qint64> parseDecimal(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // This checks before multiplying that value * 10 - digit stays at or above lowest. For
        // "9223372036854775809", value is -922337203685477580 at the last digit, and (lowest + 9)
        // / 10 truncates to -922337203685477579, so the input is rejected.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // "+9223372036854775808" reaches lowest exactly, but it has no positive counterpart.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

} // namespace

qint64 contentLengthOf(QByteArrayView header)
{
    const QString text = QString::fromUtf8(header);
    qint64 length = 0;
    for (QStringView line : QStringView(text).split(u"\r\n", Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        // Leading colons are skipped, so the name is taken from after them.
        while (start < line.size() && line[start] == u':')
            ++start;
        line = line.sliced(start);
        const qsizetype colon = line.indexOf(u':');
        // A line without a colon, or with nothing after it, leaves the earlier length unchanged.
        if (colon < 0 || colon + 1 == line.size())
            continue;
        if (trimBlanks(line.first(colon)).toString().toLower() != u"content-length")
            continue;
        const QStringView value = trimBlanks(line.sliced(colon + 1));
        // An empty or unparsable value still overrides an earlier line and resets the length to 0.
        length = value.isEmpty() ? 0 : parseDecimal(value).value_or(0);
    }
    return length;
}

std::optional<RequestHead> parseRequestHead(QByteArrayView buffer, qsizetype searchFrom)
{
    // A negative searchFrom, such as size - 3 on a short buffer, is clamped to 0.
    const qsizetype end = buffer.indexOf(headerEnd, qMax<qsizetype>(0, searchFrom));
    if (end < 0)
        return std::nullopt;
    const QByteArrayView header = buffer.first(end);
    if (!header.isValidUtf8())
        return std::nullopt;
    return RequestHead{end + headerEnd.size(), contentLengthOf(header)};
}

std::optional<QByteArrayView> completeBody(QByteArrayView buffer)
{
    const auto head = parseRequestHead(buffer);
    if (!head || head->contentLength <= 0 || buffer.size() - head->bodyOffset < head->contentLength)
        return std::nullopt;
    return buffer.sliced(head->bodyOffset, static_cast<qsizetype>(head->contentLength));
}

} // namespace vellumtide::http
