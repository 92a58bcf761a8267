// The call made once a widget has first been drawn.
#include "shell/AfterFirstPaint.h"

#include <QTest>
#include <QWidget>

using namespace vellumtide;

namespace {

// Counts its paints, each counted when its paintEvent has returned.
class CountingWidget final : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

class TstAfterFirstPaint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void callsOnceAfterTheFirstPaint()
    {
        CountingWidget widget;
        widget.resize(120, 80);
        int calls = 0;
        int paintsSeenByCall = -1;
        AfterFirstPaint watcher(widget, [&] {
            ++calls;
            paintsSeenByCall = widget.paints;
        });

        QCoreApplication::processEvents();
        QCOMPARE(calls, 0); // not shown, not painted

        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTRY_COMPARE(calls, 1);
        // Called once the paint was over, not from inside it.
        QCOMPARE(paintsSeenByCall, 1);
        QVERIFY(watcher.hasFired());

        // Later paints call nothing.
        const int before = widget.paints;
        widget.repaint();
        QCOMPARE(widget.paints, before + 1);
        widget.hide();
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTRY_VERIFY(widget.paints > before + 1);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }

    void aWatcherGoneFirstCallsNothing()
    {
        CountingWidget widget;
        widget.resize(120, 80);
        int calls = 0;
        {
            AfterFirstPaint watcher(widget, [&] { ++calls; });
        }
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTRY_VERIFY(widget.paints > 0);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }
};

QTEST_MAIN(TstAfterFirstPaint)
#include "tst_afterfirstpaint.moc"
