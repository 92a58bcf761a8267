// How the popover copes with a full history of large photos: the time from show() to the
// first paint on screen, and the longest event on the GUI thread while the thumbnails are
// decoded and the history is scrolled to its end. One popover per process, as the program
// has; run it several times for a spread. Prints one JSON sample per figure.
//
//     bench_popover [--photos 15] [--width 4000] [--height 3000] [--folder DIR]
//
// The photos are JPEG files of a camera's size and quality with smooth colour gradients and
// sensor-like noise, delivered to a real coordinator (on temporary folders, its relay
// pointed at a closed loopback port) as envelopes from the phone. Needs a display.

#include "MeteredWidgetApplication.h"
#include "PhotoEnvelopes.h"
#include "Sample.h"
#include "coordination/HandoffCoordinator.h"
#include "state/CoordinatorState.h"
#include "views/HistoryList.h"
#include "views/HistoryRow.h"
#include "views/MenuBarPopoverView.h"
#include "views/ThumbnailLoader.h"
#include "views/ThumbnailTile.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>

using namespace vellumtide;
using namespace std::chrono;

namespace {

// Steps of the scroll to the end, one per frame of a 60 Hz display.
constexpr int scrollStep = 24;
constexpr milliseconds frame{16};

void print(const QString& row, int order, double value, const QString& unit, const QString& target)
{
    bench::Sample sample;
    sample.row = row;
    sample.order = order;
    sample.subject = QStringLiteral("popover");
    sample.value = value;
    sample.unit = unit;
    sample.target = target;
    sample.print();
}

double ms(nanoseconds span)
{
    return duration_cast<duration<double, std::milli>>(span).count();
}

} // namespace

int main(int argc, char** argv)
{
    bench::MeteredWidgetApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption photosOption(QStringLiteral("photos"), QStringLiteral("photos"),
                                          QStringLiteral("n"), QStringLiteral("15"));
    const bench::PhotoOptions photoOptions;
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
                                              QStringLiteral("save the popover at the end"),
                                              QStringLiteral("png"));
    photoOptions.addTo(parser);
    parser.addOptions({photosOption, screenshotOption});
    parser.process(app);
    const int photos = parser.value(photosOption).toInt();
    const int width = parser.value(photoOptions.width).toInt();
    const int height = parser.value(photoOptions.height).toInt();

    const auto scratch = photoOptions.scratch(parser, QStringLiteral("popover"));
    // A closed port on loopback: the relay client retries quietly and sends nothing away.
    const QString relay = QStringLiteral("http://127.0.0.1:9");
    HandoffCoordinator coordinator(PairingStore(scratch->filePath(QStringLiteral("data"))),
                                   CacheManager(scratch->filePath(QStringLiteral("cache"))), relay,
                                   QStringLiteral("bench-key"),
                                   TransportSettings{.authBaseUrl = relay});
    coordinator.setAutoCopyToClipboard(false);
    for (int i = 0; i < photos; ++i) {
        const auto item = coordinator.handleIncoming(
            bench::photoEnvelope(*coordinator.config(),
                                 bench::photoJpeg(width, height, quint32(i + 1))),
            TransportChannel::localWifi);
        if (!item)
            qFatal("photo %d made no item", i);
    }

    // Built before it is shown, as the program builds it at start and items arrive later.
    CoordinatorState state(coordinator);
    MenuBarPopoverView view(state);
    ThumbnailLoader& loader = view.thumbnailLoader();
    HistoryList& list = view.historyList();

    QElapsedTimer clock;
    nanoseconds cpuAtShow{0};
    bool painted = false;
    std::optional<nanoseconds> firstPaint;
    nanoseconds firstPaintCpu{0};
    struct PaintSeen final : QObject
    {
        bool* painted;
        explicit PaintSeen(bool* flag)
            : painted(flag)
        {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                *painted = true;
            return false;
        }
    } paintSeen(&painted);
    view.installEventFilter(&paintSeen);
    // The first paint is on screen once the delivery that painted the view is done.
    app.setAfterDelivery([&](QObject*, QEvent::Type) {
        if (painted && !firstPaint) {
            firstPaint = nanoseconds(clock.nsecsElapsed());
            firstPaintCpu = bench::MeteredWidgetApplication::threadCpuTime() - cpuAtShow;
            // From here on the meter sees only what follows the first paint.
            app.meter().reset();
            app.resetLongestCpu();
        }
    });
    const auto showTimed = [&] {
        painted = false;
        firstPaint.reset();
        clock.start();
        cpuAtShow = bench::MeteredWidgetApplication::threadCpuTime();
        view.show();
    };

    const auto allShown = [&] {
        for (HistoryRow* row : list.rows())
            if (!row->tile()->hasThumbnail())
                return false;
        return true;
    };

    std::optional<nanoseconds> coldPaint;
    nanoseconds coldPaintCpu{0};
    std::optional<nanoseconds> allThumbnails;
    bench::EventMeter::LongestEvent longest;
    nanoseconds longestCpu{0};
    QTimer scroller;
    scroller.setInterval(frame);
    QObject::connect(&scroller, &QTimer::timeout, &app, [&] {
        if (!firstPaint)
            return;
        if (!coldPaint) {
            coldPaint = firstPaint;
            coldPaintCpu = firstPaintCpu;
        }
        if (!allThumbnails) {
            QScrollBar* bar = list.verticalScrollBar();
            if (bar->value() < bar->maximum()) {
                bar->setValue(std::min(bar->maximum(), bar->value() + scrollStep));
                return;
            }
            if (!allShown() || loader.pendingCount() != 0)
                return;
            allThumbnails = nanoseconds(clock.nsecsElapsed());
            longest = app.meter().longestEvent();
            longestCpu = app.longestCpu();
            // Closed and opened again, as the tray icon does.
            view.hide();
            list.verticalScrollBar()->setValue(0);
            showTimed();
            return;
        }
        scroller.stop();
        app.quit();
    });
    // Scrolling starts once the first screenful has painted, as a user's would.
    QTimer::singleShot(0, &app, [&] {
        showTimed();
        scroller.start();
    });
    QTimer::singleShot(seconds(60), &app, [&] {
        std::fprintf(stderr, "thumbnails did not all show within a minute\n");
        app.exit(1);
    });
    if (app.exec() != 0 || !coldPaint || !firstPaint || !allThumbnails)
        return 1;

    if (parser.isSet(screenshotOption))
        view.grab().save(parser.value(screenshotOption));

    const QString size =
        QStringLiteral("%1 × %2 MP JPEG").arg(photos).arg(double(width) * height / 1e6, 0, 'f', 0);
    print(QStringLiteral("7. Popover with %1: first show() → first paint (new process)").arg(size),
          7000, ms(*coldPaint), QStringLiteral("ms"), QStringLiteral("< 50 ms"));
    print(QStringLiteral("7. Popover with %1: show() again → first paint").arg(size), 7001,
          ms(*firstPaint), QStringLiteral("ms"), QStringLiteral("< 50 ms"));
    print(QStringLiteral("7. Popover with %1: longest GUI-thread event after the first paint, "
                         "while thumbnails load and the list scrolls")
              .arg(size),
          7002, ms(longest.duration), QStringLiteral("ms"), QStringLiteral("≤ 16 ms"));
    print(QStringLiteral("7. Popover with %1: first show() → every thumbnail shown").arg(size),
          7003, ms(*allThumbnails), QStringLiteral("ms"), QString());
    // The same two moments in CPU time of the GUI thread alone: what the figures above come
    // to on a machine with a core to spare (no waiting for a core, another thread, the X
    // server).
    print(QStringLiteral("7. Popover with %1: first show() → first paint, GUI-thread CPU time")
              .arg(size),
          7004, ms(coldPaintCpu), QStringLiteral("ms"), QString());
    print(QStringLiteral("7. Popover with %1: most GUI-thread CPU time of one event after the "
                         "first paint")
              .arg(size),
          7005, ms(longestCpu), QStringLiteral("ms"), QString());
    std::fprintf(stderr, "longest event: type %d to %s, %.2f ms of %lld events\n", longest.type,
                 longest.receiverClass, ms(longest.duration),
                 static_cast<long long>(longest.events));
    return 0;
}
