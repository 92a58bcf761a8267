// The built program's corner card under a real Wayland compositor (run by
// support/run-in-wayland.sh), on Qt's X11 platform through XWayland, while a Wayland
// terminal holds the keyboard: card after card appears 20 px from the bottom-right corner of
// the area the compositor leaves for windows, and none takes the keyboard from the terminal.

#include "../app/shell/ShellTestKit.h"
#include "DesktopSession.h"
#include "support/DesktopProbe.h"
#include "support/PhoneEnvelope.h"
#include "support/ProgramProcess.h"

#include <QTest>

#include <memory>

using namespace vellumtide;
using namespace vellumtide::test;

namespace {

constexpr int cardMargin = 20;
// Long enough to look at each card while it shows, on a loaded machine.
constexpr int cardSeconds = 5;

qulonglong numberOf(const XWindow& window)
{
    return window.id.toULongLong(nullptr, 0);
}

} // namespace

class TestDesktopCards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_compositor = compositorName();
        QVERIFY2(!m_compositor.isEmpty(), "run under tests/support/run-in-wayland.sh");
        qputenv("QT_QPA_PLATFORM", "xcb");
        m_home = std::make_unique<ShellHome>();
        m_home->writeSettings({{u"handoffs/cardDurationSeconds"_qs, QString::number(cardSeconds)}});
        m_program = std::make_unique<ProgramProcess>(programPath, m_home->path());
        m_program->start();
        m_port = m_program->listeningPort();
        QVERIFY2(m_port, qPrintable(m_program->output()));
        QVERIFY(m_home->pairing());

        // The popover opens by itself at launch; the user closes it and goes back to typing.
        std::optional<XWindow> popover;
        QTRY_VERIFY_WITH_TIMEOUT((popover = popoverOf(m_program->pid())).has_value(), windowWaitMs);
        sendEscape(*popover);
        QTRY_VERIFY_WITH_TIMEOUT(!popoverOf(m_program->pid()), windowWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(terminalHasKeyboard(), windowWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(activeX11Window().value_or(0) == 0, windowWaitMs);
    }

    void cleanupTestCase() { m_program.reset(); }

    void threeCardsInTheCornerWithoutTheKeyboard()
    {
        for (int card = 1; card <= 3; ++card) {
            const QRect area = workArea();
            QVERIFY(area.isValid());
            const Seal seal{.kind = HandoffKind::text,
                            .plaintext = QByteArray("card ") + QByteArray::number(card)};
            QVERIFY(postToReceiver(*m_port, sealFor(*m_home->pairing(), seal)));
            QList<XWindow> shown;
            QTRY_VERIFY2_WITH_TIMEOUT(!(shown = cardsOf(m_program->pid())).isEmpty(),
                                      qPrintable(u"card %1 did not show"_qs.arg(card)),
                                      windowWaitMs);
            QCOMPARE(shown.size(), 1);
            const QRect place = shown.first().geometry;
            const QString where =
                u"%1: card %2 at %3,%4 %5x%6 in the work area %7,%8 %9x%10"_qs.arg(m_compositor)
                    .arg(card)
                    .arg(place.x())
                    .arg(place.y())
                    .arg(place.width())
                    .arg(place.height())
                    .arg(area.x())
                    .arg(area.y())
                    .arg(area.width())
                    .arg(area.height());
            QVERIFY2(area.right() - place.right() == cardMargin, qPrintable(where));
            QVERIFY2(area.bottom() - place.bottom() == cardMargin, qPrintable(where));
            QVERIFY2(terminalHasKeyboard(),
                     qPrintable(u"%1: card %2 took the keyboard"_qs.arg(m_compositor).arg(card)));
            // No X11 window is active while the Wayland terminal is (under mutter its seat's
            // answer above does not tell).
            if (const auto active = activeX11Window())
                QVERIFY2(*active == 0,
                         qPrintable(u"%1: X11 window %2 is active, the card %3"_qs.arg(
                             m_compositor, QString::number(*active, 16),
                             QString::number(numberOf(shown.first()), 16))));
            qInfo("%s", qPrintable(where));

            // Gone by itself before the next arrives: each card is shown afresh.
            QTRY_VERIFY_WITH_TIMEOUT(cardsOf(m_program->pid()).isEmpty(),
                                     windowWaitMs + cardSeconds * 1000);
        }
    }

private:
    QString m_compositor;
    std::unique_ptr<ShellHome> m_home;
    std::unique_ptr<ProgramProcess> m_program;
    std::optional<quint16> m_port;
};

QTEST_GUILESS_MAIN(TestDesktopCards)
#include "tst_desktopcards.moc"
