// The clipboard service in a Wayland session whose compositor offers data-control (run by
// support/run-in-wayland.sh under sway or KWin), seen from Wayland programs: wl-paste reads
// what it copies, wl-copy replaces it, and the service knows when its copy is gone.

#include "clipboard/ClipboardService.h"
#include "support/WlClipboard.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QTest>

#include <optional>

using namespace vellumtide;
using vellumtide::test::runWlClipboard;

namespace {

std::optional<QByteArray> pasted(const QString& type = QStringLiteral("text/plain"))
{
    return runWlClipboard(QStringLiteral("wl-paste"),
                          {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
}

bool waitFor(const QFuture<bool>& future)
{
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!future.isFinished() && !deadline.hasExpired())
        QTest::qWait(20);
    return future.isFinished() && future.result();
}

} // namespace

class TestWaylandClipboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                 "run under tests/support/run-in-wayland.sh sway or kwin");
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_qs);
    }

    void copiesReachWaylandPrograms()
    {
        QVERIFY(waitFor(ClipboardService::copyText(u"über the data-control path"_qs)));
        QCOMPARE(pasted(), std::optional(QByteArray("über the data-control path")));
        QCOMPARE(pasted(u"UTF8_STRING"_qs),
                 std::optional(QByteArray("über the data-control path")));

        QVERIFY(waitFor(ClipboardService::copySecretText(u"551902"_qs)));
        QCOMPARE(pasted(u"x-kde-passwordManagerHint"_qs), std::optional(QByteArray("secret")));
        QCOMPARE(ClipboardService::ownSecretText(), std::optional(u"551902"_qs));
    }

    // Another program's copy replaces ours; the code is then no longer ours to clear.
    void anotherProgramsCopyEndsOwnership()
    {
        QVERIFY(waitFor(ClipboardService::copySecretText(u"660431"_qs)));
        QVERIFY(ClipboardService::ownSecretText());

        QVERIFY(runWlClipboard(u"wl-copy"_qs, {}, "the user's own text"));
        QTRY_VERIFY_WITH_TIMEOUT(!ClipboardService::ownSecretText(), 20000);
        ClipboardService::clear();
        QCOMPARE(pasted(), std::optional(QByteArray("the user's own text")));
    }

    void clearEmptiesOwnCopy()
    {
        QVERIFY(waitFor(ClipboardService::copySecretText(u"118734"_qs)));
        QCOMPARE(pasted(), std::optional(QByteArray("118734")));

        ClipboardService::clear();

        // An empty clipboard: wl-paste says so, or on KWin never answers.
        const auto emptied = [] {
            return runWlClipboard(u"wl-paste"_qs, {u"--no-newline"_qs}, {},
                                  std::chrono::seconds(3)) != std::optional(QByteArray("118734"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(emptied(), 20000);
        QVERIFY(!ClipboardService::ownSecretText());
    }
};

int main(int argc, char** argv)
{
    // The program's own platform in a Wayland session.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    TestWaylandClipboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_waylandclipboard.moc"
