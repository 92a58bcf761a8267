#include "JsonText.h"

#include <QLocale>
#include <QString>

#include <cmath>

namespace vellumtide::emulator {

namespace {

// Doubles hold every integer up to 2^53 exactly; beyond that print them as doubles.
constexpr double exactIntegerLimit = 9007199254740992.0;

constexpr char hexDigits[] = "0123456789abcdef";

} // namespace

void JsonText::appendString(QByteArray& out, QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(utf8.constData() + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out += hexDigits[c >> 4];
            out += hexDigits[c & 0xf];
        }
    }
    out.append(utf8.constData() + runStart, utf8.size() - runStart);
    out += '"';
}

void JsonText::appendNumber(QByteArray& out, double value)
{
    if (std::isfinite(value) && std::trunc(value) == value &&
        std::fabs(value) < exactIntegerLimit) {
        out += QByteArray::number(static_cast<qint64>(value));
        return;
    }
    out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

QByteArray JsonText::quoted(QStringView text)
{
    QByteArray out;
    appendString(out, text);
    return out;
}

} // namespace vellumtide::emulator
