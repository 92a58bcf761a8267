// From an item's arrival to its card on screen: the time from the coordinator's
// onItemArrived to the end of the event that first painted the card, for a text item and for
// a 12-megapixel photo, and the longest event on the GUI thread from the photo's first byte
// on the loopback socket until its card's thumbnail shows (EventMeter). One process, as the
// program has: the text comes first (its card is the first of the process, the window is
// made for it), then the photo, then a text again. Prints one JSON sample per figure.
//
//     bench_arrival [--width 4000] [--height 3000] [--folder DIR] [--no-copy]
//
// A real coordinator on temporary folders (relay off), copying every arrival to the
// clipboard as the program does, and the program's CornerHUDController. Needs a display.

#include "MeteredWidgetApplication.h"
#include "PhotoEnvelopes.h"
#include "Sample.h"
#include "coordination/HandoffCoordinator.h"
#include "hud/CardThumbnail.h"
#include "hud/CornerHUDController.h"
#include "hud/CornerHUDView.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace vellumtide;
using namespace std::chrono;

namespace {

void print(const QString& row, int order, double value, const QString& target)
{
    bench::Sample sample;
    sample.row = row;
    sample.order = order;
    sample.subject = QStringLiteral("program");
    sample.value = value;
    sample.unit = QStringLiteral("ms");
    sample.target = target;
    sample.print();
}

double ms(nanoseconds span)
{
    return duration_cast<duration<double, std::milli>>(span).count();
}

// Writes one HTTP request to 127.0.0.1:port and reads the answer, as the phone does.
void post(quint16 port, const QByteArray& body)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        qFatal("cannot connect to the receiver");
    const QByteArray request = "POST / HTTP/1.1\r\nHost: desktop.local\r\nContent-Type: "
                               "application/json\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + sent,
                                 static_cast<std::size_t>(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            qFatal("sending failed");
        sent += n;
    }
    char answer[256];
    while (::recv(fd, answer, sizeof answer, 0) > 0) {
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    bench::MeteredWidgetApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const bench::PhotoOptions photoOptions;
    const QCommandLineOption noCopyOption(
        QStringLiteral("no-copy"),
        QStringLiteral("leave the clipboard alone (diagnosis: the PNG made for it competes)"));
    photoOptions.addTo(parser);
    parser.addOptions({noCopyOption});
    parser.process(app);
    const int width = parser.value(photoOptions.width).toInt();
    const int height = parser.value(photoOptions.height).toInt();

    const auto scratch = photoOptions.scratch(parser, QStringLiteral("arrival"));
    // No API key: the relay stays off, and nothing leaves the machine.
    HandoffCoordinator coordinator(PairingStore(scratch->filePath(QStringLiteral("data"))),
                                   CacheManager(scratch->filePath(QStringLiteral("cache"))),
                                   QStringLiteral("http://127.0.0.1:9"), QString());
    coordinator.setAutoCopyToClipboard(!parser.isSet(noCopyOption));
    const auto port = coordinator.localListeningPort();
    if (!port)
        qFatal("the receiver does not listen");
    const PairingConfig config = *coordinator.config();
    const QByteArray photo =
        bench::photoEnvelope(config, bench::photoJpeg(width, height, 7)).toJson();

    CornerHUDController hud;
    // As the program does at launch.
    hud.prepare();
    QElapsedTimer clock;
    clock.start();
    std::optional<nanoseconds> arrivedAt;
    std::optional<nanoseconds> cardPainted;
    bool painted = false;
    struct PaintSeen final : QObject
    {
        CornerHUDController* hud;
        bool* painted;
        PaintSeen(CornerHUDController* controller, bool* flag)
            : hud(controller)
            , painted(flag)
        {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && hud->card() != nullptr && watched == hud->card())
                *painted = true;
            return false;
        }
    } paintSeen(&hud, &painted);
    app.installEventFilter(&paintSeen);
    coordinator.setOnItemArrived([&](const HandoffItem& item) {
        arrivedAt = nanoseconds(clock.nsecsElapsed());
        painted = false;
        cardPainted.reset();
        hud.show(item, 60.0);
    });
    // The card is on screen once the delivery that painted it is done.
    app.setAfterDelivery([&](QObject*, QEvent::Type) {
        if (painted && arrivedAt && !cardPainted)
            cardPainted = nanoseconds(clock.nsecsElapsed()) - *arrivedAt;
    });

    std::optional<nanoseconds> firstText;
    std::optional<nanoseconds> photoCard;
    std::optional<nanoseconds> laterText;
    bench::EventMeter::LongestEvent photoStall;
    // Wall time far above it means the GUI thread waited (a lock, another thread's work, or
    // a loaded machine), not that it worked.
    nanoseconds photoStallCpu{0};
    std::thread sender;
    bool thumbnailShown = false;
    int step = 0;
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, &app, [&] {
        switch (step) {
        case 0: // the first text
            arrivedAt.reset();
            cardPainted.reset();
            sender = std::thread(post, *port, bench::textEnvelope(config, "first text").toJson());
            step = 1;
            return;
        case 1:
            if (!cardPainted)
                return;
            sender.join();
            firstText = cardPainted;
            arrivedAt.reset();
            cardPainted.reset();
            app.meter().reset();
            app.resetLongestCpu();
            sender = std::thread(post, *port, photo);
            step = 2;
            return;
        case 2:
            if (!cardPainted)
                return;
            if (!photoCard) {
                photoCard = cardPainted;
                auto* thumbnail = hud.card()->findChild<CardThumbnail*>();
                if (thumbnail == nullptr)
                    qFatal("the photo's card has no thumbnail");
                if (thumbnail->isLoaded())
                    thumbnailShown = true;
                QObject::connect(thumbnail, &CardThumbnail::loadFinished, &app,
                                 [&] { thumbnailShown = true; });
            }
            if (!thumbnailShown)
                return;
            // The frame that shows the thumbnail belongs to the window too.
            QTimer::singleShot(100, &app, [&] {
                photoStall = app.meter().longestEvent();
                photoStallCpu = app.longestCpu();
                step = 4;
            });
            step = 3;
            return;
        case 3:
            return;
        case 4:
            sender.join();
            arrivedAt.reset();
            cardPainted.reset();
            sender = std::thread(post, *port, bench::textEnvelope(config, "later text").toJson());
            step = 5;
            return;
        case 5:
            if (!cardPainted)
                return;
            sender.join();
            laterText = cardPainted;
            driver.stop();
            app.quit();
            return;
        }
    });
    QTimer::singleShot(0, &app, [&] { driver.start(); });
    QTimer::singleShot(seconds(60), &app, [&] {
        std::fprintf(stderr, "the cards did not all show within a minute (step %d)\n", step);
        app.exit(1);
    });
    if (app.exec() != 0) {
        if (sender.joinable())
            sender.detach();
        return 1;
    }

    const QString size = QStringLiteral("%1 MP JPEG").arg(double(width) * height / 1e6, 0, 'f', 0);
    print(QStringLiteral("9. Arrival → card painted on screen, text (first card after start)"),
          9000, ms(*firstText), QStringLiteral("≤ 30 ms"));
    print(QStringLiteral("9. Arrival → card painted on screen, %1 photo").arg(size), 9001,
          ms(*photoCard), QStringLiteral("≤ 30 ms"));
    print(QStringLiteral("9. Arrival → card painted on screen, text (after the photo)"), 9002,
          ms(*laterText), QStringLiteral("≤ 30 ms"));
    print(QStringLiteral("9. Longest GUI-thread event from the %1 photo's first byte to its "
                         "card's thumbnail")
              .arg(size),
          9003, ms(photoStall.duration), QStringLiteral("≤ 16 ms"));
    std::fprintf(stderr,
                 "longest event during the photo: type %d to %s, %.2f ms of %lld events; the "
                 "most GUI-thread CPU any one took: %.2f ms\n",
                 photoStall.type, photoStall.receiverClass, ms(photoStall.duration),
                 static_cast<long long>(photoStall.events), ms(photoStallCpu));
    return 0;
}
