// The relay soak (scripts/relay-soak.sh): the driver by default; with "--desktop" first,
// the desktop side that the driver starts as its child.

#include "SoakDesktop.h"
#include "SoakDriver.h"
#include "SoakOptions.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>

using namespace vellumtide::soak;

namespace {

// Exit status for a command line that was not accepted, as most tools use.
constexpr int kUsageExitCode = 2;

void printLine(std::FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

int runDesktop(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const auto settings = SoakDesktop::parse(QCoreApplication::arguments().mid(2));
    if (!settings) {
        printLine(stderr, settings.error());
        return kUsageExitCode;
    }
    SoakDesktop desktop(*settings);
    if (auto started = desktop.start(); !started) {
        printLine(stderr, QStringLiteral("relay-soak desktop: ") + started.error());
        return 1;
    }
    return QGuiApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], "--desktop") == 0)
        return runDesktop(argc, argv);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellumtide-relay-soak"));
    const auto options = SoakOptions::parse(QCoreApplication::arguments());
    if (!options) {
        if (options.error().helpRequested) {
            printLine(stdout, options.error().message);
            return 0;
        }
        printLine(stderr, options.error().message);
        return kUsageExitCode;
    }
    SoakDriver driver(*options);
    return driver.run();
}
