// The tray's icon as a status-notifier host receives it: pixmaps that read on the panel
// colours desktops use, and no theme name that would send the host to a theme lookup.

#include "support/ColourMatch.h"
#include "views/Icons.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace vellumtide;

class TestTrayIcon final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void carriesPixmapsAndNoThemeName()
    {
        const QIcon icon = Icons::trayIcon();
        // With a name, swaybar looks the icon up in the theme and draws that instead.
        QVERIFY2(icon.name().isEmpty(), qPrintable(icon.name()));
        const QList<QSize> sizes = icon.availableSizes();
        for (const int side : {16, 22, 24, 32}) {
            QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
        }
        for (const QSize& size : sizes) {
            // Larger pixmaps are not sent to the host at all.
            QVERIFY(size.width() <= 64 && size.height() <= 64);
        }
    }

    void readsOnDarkAndLightPanels_data()
    {
        QTest::addColumn<QColor>("panel");
        QTest::addColumn<int>("side");
        for (const int side : {16, 22, 32}) {
            QTest::addRow("black bar (swaybar), %d px", side) << QColor(0, 0, 0) << side;
            QTest::addRow("dark panel, %d px", side) << QColor(0x2a, 0x2e, 0x32) << side;
            QTest::addRow("light panel, %d px", side) << QColor(0xef, 0xf0, 0xf1) << side;
            QTest::addRow("white panel, %d px", side) << QColor(255, 255, 255) << side;
        }
    }

    void readsOnDarkAndLightPanels()
    {
        QFETCH(QColor, panel);
        QFETCH(int, side);
        QImage drawn(side, side, QImage::Format_RGB32);
        drawn.fill(panel);
        QPainter painter(&drawn);
        Icons::trayIcon().paint(&painter, drawn.rect());
        painter.end();
        // A shape stands out where it keeps 3:1 against the panel over a good part of the
        // icon's square.
        int standing = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                if (test::contrastRatio(drawn.pixel(x, y), panel.rgb()) >= 3.0) {
                    ++standing;
                }
            }
        }
        QVERIFY2(standing * 3 >= side * side,
                 qPrintable(u"%1 of %2 pixels stand out"_qs.arg(standing).arg(side * side)));
    }
};

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
