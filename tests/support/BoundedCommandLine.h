#pragma once

#include "model/Result.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

namespace vellumtide::devkit {

// Why a command line was not taken; `helpRequested` when it asked for the help text, which
// is then the message.
struct OptionsError
{
    QString message;
    bool helpRequested = false;
};

// The command line of a development tool: a QCommandLineParser whose numbers are whole and
// bounded, refused with "--name takes LOWEST to HIGHEST" when they are not. A tool declares
// its options on parser(), calls parse(), then reads its numbers through number().
class BoundedCommandLine final
{
public:
    explicit BoundedCommandLine(const QString& description);

    QCommandLineParser& parser() { return m_parser; }
    const QCommandLineParser& parser() const { return m_parser; }

    // Parses `arguments` (the first is the program). Fails with the parser's reason, or
    // with the help text when --help or --help-all was given.
    Result<void, OptionsError> parse(const QStringList& arguments);

    // The option's value, or its default when it was not given; nullopt when it has
    // neither.
    Result<std::optional<qint64>, OptionsError> optionalNumber(const QCommandLineOption& option,
                                                               qint64 lowest, qint64 highest) const;
    // The same for an option that has a default value.
    Result<qint64, OptionsError> number(const QCommandLineOption& option, qint64 lowest,
                                        qint64 highest) const;
    // `text` as a whole number from `lowest` to `highest`; `name` says what it is in the
    // refusal (e.g. "COUNT" for a positional argument).
    static Result<qint64, OptionsError> number(const QString& text, const QString& name,
                                               qint64 lowest, qint64 highest);

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
};

} // namespace vellumtide::devkit
