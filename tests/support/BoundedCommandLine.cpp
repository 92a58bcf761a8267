#include "support/BoundedCommandLine.h"

namespace vellumtide::devkit {

namespace {

QString optionName(const QCommandLineOption& option)
{
    return QStringLiteral("--") + option.names().constFirst();
}

} // namespace

BoundedCommandLine::BoundedCommandLine(const QString& description)
    : m_help(m_parser.addHelpOption())
{
    m_parser.setApplicationDescription(description);
}

Result<void, OptionsError> BoundedCommandLine::parse(const QStringList& arguments)
{
    if (!m_parser.parse(arguments)) {
        return Unexpected{OptionsError{m_parser.errorText()}};
    }
    if (m_parser.isSet(m_help) || m_parser.isSet(QStringLiteral("help-all"))) {
        return Unexpected{OptionsError{m_parser.helpText(), true}};
    }
    return {};
}

Result<qint64, OptionsError> BoundedCommandLine::number(const QString& text, const QString& name,
                                                        qint64 lowest, qint64 highest)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < lowest || value > highest) {
        return Unexpected{
            OptionsError{QStringLiteral("%1 takes %2 to %3").arg(name).arg(lowest).arg(highest)}};
    }
    return value;
}

Result<std::optional<qint64>, OptionsError>
BoundedCommandLine::optionalNumber(const QCommandLineOption& option, qint64 lowest,
                                   qint64 highest) const
{
    if (!m_parser.isSet(option) && option.defaultValues().isEmpty()) {
        return std::optional<qint64>();
    }
    auto value = number(m_parser.value(option), optionName(option), lowest, highest);
    if (!value) {
        return Unexpected{value.error()};
    }
    return std::optional<qint64>(*value);
}

Result<qint64, OptionsError> BoundedCommandLine::number(const QCommandLineOption& option,
                                                        qint64 lowest, qint64 highest) const
{
    return number(m_parser.value(option), optionName(option), lowest, highest);
}

} // namespace vellumtide::devkit
