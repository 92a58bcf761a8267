#include "model/HostName.h"

#include <QList>

namespace vellumtide::hostname {

namespace {

// Undoes shell quoting as systemd's environment-file reader does for one value.
QByteArray unquote(QByteArrayView raw)
{
    QByteArray value;
    value.reserve(raw.size());
    enum class Mode
    {
        plain,
        single,
        dbl
    } mode = Mode::plain;
    qsizetype trailingBlanks = 0;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        switch (mode) {
        case Mode::plain:
            if (c == '\'') {
                mode = Mode::single;
            } else if (c == '"') {
                mode = Mode::dbl;
            } else if (c == '\\' && i + 1 < raw.size()) {
                value += raw[++i];
            } else {
                value += c;
                trailingBlanks = (c == ' ' || c == '\t') ? trailingBlanks + 1 : 0;
                continue;
            }
            break;
        case Mode::single:
            if (c == '\'')
                mode = Mode::plain;
            else
                value += c;
            break;
        case Mode::dbl:
            if (c == '"') {
                mode = Mode::plain;
            } else if (c == '\\' && i + 1 < raw.size() &&
                       QByteArrayView("\"\\`$").contains(raw[i + 1])) {
                value += raw[++i];
            } else {
                value += c;
            }
            break;
        }
        trailingBlanks = 0;
    }
    // Unquoted blanks at the end of a line are not part of the value.
    value.chop(trailingBlanks);
    return value;
}

} // namespace

QString prettyFromMachineInfo(QByteArrayView content)
{
    static constexpr QByteArrayView key = "PRETTY_HOSTNAME";
    QByteArray found;
    for (QByteArrayView line :
         QByteArray::fromRawData(content.data(), content.size()).split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.front() == '#' || line.front() == ';')
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0 || line.first(equals).trimmed() != key)
            continue;
        found = unquote(line.sliced(equals + 1).trimmed());
    }
    return QString::fromUtf8(found);
}

QString choose(const QString& prettyName, const QString& hostName)
{
    if (!prettyName.trimmed().isEmpty())
        return prettyName;
    if (!hostName.trimmed().isEmpty())
        return hostName;
    return QStringLiteral("My Computer");
}

} // namespace vellumtide::hostname
