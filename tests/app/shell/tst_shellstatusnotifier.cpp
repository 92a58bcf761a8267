// The built program with a status-notifier host instead of an X11 tray (Plasma's panel,
// swaybar): its icon registers with the host's watcher, and a click on it, which reaches the
// program as an Activate call with the click's position and no icon geometry, opens the
// popover at that position.

#include "ShellTestKit.h"
#include "support/DesktopProbe.h"
#include "support/ProgramProcess.h"
#include "support/TrayWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <memory>

using namespace vellumtide;
using namespace vellumtide::test;

namespace {

// The popover's distance from the point it opens at, above or below it.
constexpr int anchorGapAtMost = 8;

} // namespace

class TestShellStatusNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_watcher = std::make_unique<TrayWatcher>();
        QVERIFY2(m_watcher->isServing(), "no session bus");
        m_home = std::make_unique<ShellHome>();
        m_home->writeSettings();
        m_program = std::make_unique<ProgramProcess>(programPath, m_home->path());
        m_program->start();
        QVERIFY2(m_program->listeningPort(), qPrintable(m_program->output()));
        QTRY_VERIFY_WITH_TIMEOUT(!m_watcher->registeredItems().isEmpty(), windowWaitMs);

        // The popover opens by itself at launch; closed, so that a click opens it.
        std::optional<XWindow> popover;
        QTRY_VERIFY_WITH_TIMEOUT((popover = popoverOf(m_program->pid())).has_value(), windowWaitMs);
        QVERIFY(activate(QPoint(0, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(!popoverOf(m_program->pid()), windowWaitMs);
    }

    void cleanupTestCase()
    {
        m_program.reset();
        m_watcher.reset();
    }

    void popoverOpensAtTheClick_data()
    {
        QTest::addColumn<QPointF>("click"); // as a share of the screen's width and height
        QTest::addColumn<bool>("above");
        QTest::newRow("panel at the top, left of the middle") << QPointF(0.25, 0.01) << false;
        QTest::newRow("panel at the bottom, right end") << QPointF(0.98, 0.99) << true;
        QTest::newRow("panel on the left, low") << QPointF(0.01, 0.9) << true;
    }

    void popoverOpensAtTheClick()
    {
        QFETCH(QPointF, click);
        QFETCH(bool, above);
        const QRect screen = screenGeometry();
        const QPoint at(screen.left() + qRound(click.x() * (screen.width() - 1)),
                        screen.top() + qRound(click.y() * (screen.height() - 1)));

        QVERIFY(activate(at));

        std::optional<XWindow> popover;
        QTRY_VERIFY2_WITH_TIMEOUT((popover = popoverOf(m_program->pid())).has_value(),
                                  qPrintable(m_program->output()), windowWaitMs);
        const QRect place = popover->geometry;
        const QString where =
            u"popover at %1,%2 %3x%4 for a click at %5,%6 on %7x%8"_qs.arg(place.x())
                .arg(place.y())
                .arg(place.width())
                .arg(place.height())
                .arg(at.x())
                .arg(at.y())
                .arg(screen.width())
                .arg(screen.height());
        QVERIFY2(screen.contains(place), qPrintable(where));
        // Centred on the click unless the screen's edge is nearer than half the popover.
        const int centred = std::clamp(at.x() - place.width() / 2, screen.left(),
                                       screen.right() + 1 - place.width());
        QVERIFY2(std::abs(place.x() - centred) <= 1, qPrintable(where));
        const int gap = above ? at.y() - place.bottom() : place.top() - at.y();
        QVERIFY2(gap > 0 && gap <= anchorGapAtMost, qPrintable(where));
        qInfo("%s", qPrintable(where));

        // A second click on the icon closes it.
        QVERIFY(activate(at));
        QTRY_VERIFY_WITH_TIMEOUT(!popoverOf(m_program->pid()), windowWaitMs);
    }

private:
    // A click on the icon as the host reports it.
    bool activate(QPoint at)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_watcher->registeredItems().constLast(), u"/StatusNotifierItem"_qs,
            u"org.kde.StatusNotifierItem"_qs, u"Activate"_qs);
        call << at.x() << at.y();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage)
            qWarning("Activate: %s", qPrintable(reply.errorMessage()));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    std::unique_ptr<TrayWatcher> m_watcher;
    std::unique_ptr<ShellHome> m_home;
    std::unique_ptr<ProgramProcess> m_program;
};

QTEST_GUILESS_MAIN(TestShellStatusNotifier)
#include "tst_shellstatusnotifier.moc"
