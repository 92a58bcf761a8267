#include "EmulatorOptions.h"
#include "RelayEmulator.h"
#include "process/TerminationSignalWatcher.h"

#include <QCoreApplication>

#include <cstdio>

using namespace vellumtide::emulator;
using vellumtide::TerminationSignalWatcher;

namespace {

// Exit status for a command line that was not accepted, as most tools use.
constexpr int usageExitCode = 2;

void printLine(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellumtide-relay-emulator"));
    const auto watcher = TerminationSignalWatcher::create();
    if (!watcher) {
        printLine(stderr,
                  QStringLiteral("cannot watch for termination signals: ") + watcher.error());
        return 1;
    }

    const auto options = EmulatorOptions::parse(QCoreApplication::arguments());
    if (!options) {
        if (options.error().helpRequested) {
            printLine(stdout, options.error().message);
            return 0;
        }
        printLine(stderr, options.error().message);
        return usageExitCode;
    }

    RelayEmulator emulator(*options);
    const auto url = emulator.listen();
    if (!url) {
        printLine(stderr, QStringLiteral("cannot listen: ") + url.error());
        return 1;
    }
    printLine(stdout, QStringLiteral("listening on ") + url->toString());

    QObject::connect(watcher->get(), &TerminationSignalWatcher::terminationRequested, &app,
                     &QCoreApplication::quit);
    return QCoreApplication::exec();
}
