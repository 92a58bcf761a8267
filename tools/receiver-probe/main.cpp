// Runs one local receiver with its default limits and prints "port N" once it listens,
// then a line "received N" for every envelope it accepts. Stops on SIGTERM or SIGINT.

#include "transport/LocalReceiver.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace vellumtide;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); // before the receiver's thread starts
    const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    QSocketNotifier stopRequested(stopFd, QSocketNotifier::Read);
    QObject::connect(&stopRequested, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    std::atomic<long long> received = 0;
    LocalReceiver receiver([&received](WireEnvelope) {
        std::printf("received %lld\n", ++received);
        std::fflush(stdout);
    });
    const auto started = receiver.start(QStringLiteral("0123456789ab"), QStringLiteral("Probe"));
    if (!started) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(started.error().description));
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(*receiver.listeningPort()));
    std::fflush(stdout);
    const int status = QCoreApplication::exec();
    ::close(stopFd);
    return status;
}
