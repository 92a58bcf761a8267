/*
 * Turns the driver's command line into SoakOptions. parse() declares one optional COUNT and eight
 * options on a BoundedCommandLine and lets it parse. It then reads each value within inclusive
 * bounds and returns the first error it meets. Unset values fall back to defaults: a seed from the
 * system generator, fixed timings, and stale, duplicate and restart counts that grow with COUNT.
 * The burst size, parallel writes and backlog have no option and keep the struct's defaults.
 */
#include "SoakOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>

#include <limits>

namespace vellumtide::soak {

Result<SoakOptions, OptionsError> SoakOptions::parse(const QStringList& arguments)
{
    devkit::BoundedCommandLine commandLine(QStringLiteral(
        "Writes COUNT envelopes into a relay emulator's desktop inbox as the phone does, while "
        "a real HandoffCoordinator in a child process follows it and faults are injected, and "
        "checks that every fresh envelope arrived exactly once."));
    QCommandLineParser& parser = commandLine.parser();
    parser.addPositionalArgument(QStringLiteral("COUNT"),
                                 QStringLiteral("Fresh envelopes to write (10000)."),
                                 QStringLiteral("[COUNT]"));
    const QCommandLineOption seedOption(
        QStringLiteral("seed"), QStringLiteral("Seed of the random choices."), QStringLiteral("n"));
    const QCommandLineOption emulatorOption(
        QStringLiteral("emulator"),
        QStringLiteral("The relay emulator (beside this program by default)."),
        QStringLiteral("path"));
    const QCommandLineOption keepAliveOption(QStringLiteral("keepalive-ms"),
                                             QStringLiteral("Emulator keep-alive interval (250)."),
                                             QStringLiteral("ms"), QStringLiteral("250"));
    const QCommandLineOption retryOption(QStringLiteral("retry-pause-ms"),
                                         QStringLiteral("Relay client retry pause (100)."),
                                         QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption staleOption(
        QStringLiteral("stale"), QStringLiteral("Stale envelopes mixed in."), QStringLiteral("n"));
    const QCommandLineOption duplicateOption(QStringLiteral("duplicates"),
                                             QStringLiteral("Envelopes with a used id mixed in."),
                                             QStringLiteral("n"));
    const QCommandLineOption restartOption(QStringLiteral("restarts"),
                                           QStringLiteral("Emulator restarts during the run."),
                                           QStringLiteral("n"));
    const QCommandLineOption timeOption(QStringLiteral("time-limit-s"),
                                        QStringLiteral("Fail after this long (3600)."),
                                        QStringLiteral("s"), QStringLiteral("3600"));
    parser.addOptions({seedOption, emulatorOption, keepAliveOption, retryOption, staleOption,
                       duplicateOption, restartOption, timeOption});
    // Errors, including a request for help, go back to main() unchanged; main() prints help text
    // to stdout and exits with 0.
    if (auto parsed = commandLine.parse(arguments); !parsed)
        return Unexpected{parsed.error()};

    SoakOptions options;
    const QStringList positional = parser.positionalArguments();
    // With no positional argument the count stays at the struct's 10000.
    if (positional.size() > 1)
        return Unexpected{OptionsError{QStringLiteral("one COUNT at most")}};
    if (!positional.isEmpty()) {
        // COUNT must lie between 1 and 10,000,000, so the cast to int cannot overflow.
        const auto count = devkit::BoundedCommandLine::number(
            positional.constFirst(), QStringLiteral("COUNT"), 1, 10'000'000);
        if (!count)
            return Unexpected{count.error()};
        options.count = static_cast<int>(*count);
    }

    // The upper bound is the largest quint32, so the later cast to quint32 keeps any accepted
    // seed.
    const auto seed =
        commandLine.optionalNumber(seedOption, 0, std::numeric_limits<quint32>::max());
    const auto keepAlive = commandLine.optionalNumber(keepAliveOption, 1, 60'000);
    const auto retry = commandLine.optionalNumber(retryOption, 1, 60'000);
    const auto stale = commandLine.optionalNumber(staleOption, 0, 100'000);
    const auto duplicates = commandLine.optionalNumber(duplicateOption, 0, 100'000);
    const auto restarts = commandLine.optionalNumber(restartOption, 0, 1'000);
    const auto limit = commandLine.optionalNumber(timeOption, 1, 7 * 24 * 3600);
    // Every value is read before any is checked, and the checks run in the order listed, so only
    // the first bad option is reported even if later ones are also wrong.
    for (const auto* parsed : {&seed, &keepAlive, &retry, &stale, &duplicates, &restarts, &limit}) {
        if (!*parsed)
            return Unexpected{parsed->error()};
    }
    // When no seed is given, a random one is drawn; the driver prints it so the run can be
    // repeated with --seed.
    options.seed =
        seed->has_value() ? static_cast<quint32>(**seed) : QRandomGenerator::system()->generate();
    options.keepAlive = std::chrono::milliseconds(keepAlive->value_or(250));
    options.retryPause = std::chrono::milliseconds(retry->value_or(100));
    // A few of each, more in longer runs.
    options.staleCount = static_cast<int>(stale->value_or(std::max(5, options.count / 1000)));
    options.duplicateCount =
        static_cast<int>(duplicates->value_or(std::max(10, options.count / 200)));
    options.restarts = static_cast<int>(restarts->value_or(std::max(2, options.count / 500)));
    options.timeLimit = std::chrono::seconds(limit->value_or(3600));
    // By default the emulator is expected beside this program; SoakEmulator::start() refuses a
    // path that is not executable.
    options.emulatorPath = parser.isSet(emulatorOption)
                               ? parser.value(emulatorOption)
                               : QDir(QCoreApplication::applicationDirPath())
                                     .filePath(QStringLiteral("vellumtide-relay-emulator"));
    return options;
}

} // namespace vellumtide::soak
