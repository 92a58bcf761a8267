/*
 * Entry point: parses the command line, runs the chosen command, and turns any ToolError into a
 * prefixed note and its exit code.
 */
#include "Console.h"
#include "PhoneCommands.h"
#include "PhoneOptions.h"

#include <QCoreApplication>

using namespace vellumtide::phone;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellumtide-phone"));

    const auto options = PhoneOptions::parse(QCoreApplication::arguments());
    if (!options) {
        // Help comes as a failure with ExitCode::ok; it is printed as a result and the process
        // exits with 0.
        if (options.error().code == ExitCode::ok) {
            printResult(options.error().message);
            return 0;
        }
        printNote(QStringLiteral("vellumtide-phone: ") + options.error().message);
        return static_cast<int>(options.error().code);
    }
    const auto done = PhoneCommands(*options).run();
    if (!done) {
        printNote(QStringLiteral("vellumtide-phone: ") + done.error().message);
        return static_cast<int>(done.error().code);
    }
    return 0;
}
