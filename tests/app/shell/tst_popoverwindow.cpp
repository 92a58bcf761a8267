// The popup and the corner card together on a real display with a window manager, clicked
// through the X server as a user clicks: the popup's pointer grab is part of what is tested.

#include "coordination/HandoffCoordinator.h"
#include "hud/CornerHUDController.h"
#include "hud/CornerHUDView.h"
#include "shell/PopoverWindow.h"
#include "state/CoordinatorState.h"
#include "views/PlainButton.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace vellumtide;

namespace {

// Moves the pointer to `global` and clicks the left button there, through the X server.
bool clickOnScreen(QPoint global)
{
    QProcess xdotool;
    xdotool.start(u"xdotool"_qs, {u"mousemove"_qs, QString::number(global.x()),
                                  QString::number(global.y()), u"click"_qs, u"1"_qs});
    return xdotool.waitForFinished(30000) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

HandoffItem textItem()
{
    HandoffItem item;
    item.id = u"popover-click"_qs;
    item.kind = HandoffKind::text;
    item.createdAt = QDateTime::currentDateTimeUtc();
    item.text = u"Hello from the phone"_qs;
    return item;
}

} // namespace

class TestPopoverWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The program's icon goes on the window a window manager shows, not on the popup.
    void iconOnlyAsAWindow_data()
    {
        QTest::addColumn<PopoverWindow::Kind>("kind");
        QTest::addColumn<bool>("hasIcon");
        QTest::newRow("window") << PopoverWindow::Kind::window << true;
        QTest::newRow("popup") << PopoverWindow::Kind::popup << false;
    }

    void iconOnlyAsAWindow()
    {
        QFETCH(PopoverWindow::Kind, kind);
        QFETCH(bool, hasIcon);
        QTemporaryDir folder;
        HandoffCoordinator coordinator(PairingStore(folder.filePath(u"data"_qs)),
                                       CacheManager(folder.filePath(u"cache"_qs)), QString(),
                                       QString());
        CoordinatorState state(coordinator);
        const PopoverWindow popover(state, kind);
        QCOMPARE(!popover.windowIcon().isNull(), hasIcon);
    }

    // One click on a card's button while the popup is open closes the popup and acts.
    void oneClickClosesPopupAndActsOnCard_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("close") << u"hudCloseButton"_qs;
        QTest::newRow("copy") << u"hudCopyButton"_qs;
    }

    void oneClickClosesPopupAndActsOnCard()
    {
        QFETCH(QString, button);

        QTemporaryDir folder;
        HandoffCoordinator coordinator(PairingStore(folder.filePath(u"data"_qs)),
                                       CacheManager(folder.filePath(u"cache"_qs)), QString(),
                                       QString());
        CornerHUDController hud;
        hud.show(textItem(), 600, ArrivalCopy::offered);
        QVERIFY(QTest::qWaitForWindowExposed(hud.panel()));
        auto* target = hud.card()->findChild<PlainButton*>(button);
        QVERIFY(target);

        CoordinatorState state(coordinator);
        PopoverWindow popover(state, PopoverWindow::Kind::popup);
        popover.openAt(QRect(QPoint(600, 0), QSize(24, 24)));
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        QTRY_COMPARE(QApplication::activePopupWidget(), &popover);

        const QPoint where = target->mapToGlobal(target->rect().center());
        QVERIFY(!popover.geometry().contains(where));
        QVERIFY(clickOnScreen(where));

        QTRY_VERIFY(!popover.isVisible());
        if (button == u"hudCloseButton"_qs) {
            QTRY_VERIFY(!hud.panel()->isVisible());
        } else {
            QTRY_COMPARE(target->text(), u"Copied"_qs);
        }
    }
};

QTEST_MAIN(TestPopoverWindow)
#include "tst_popoverwindow.moc"
