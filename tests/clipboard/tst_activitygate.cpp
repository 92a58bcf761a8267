#include "clipboard/ActivityGate.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using namespace vellumtide;
using namespace std::chrono_literals;

namespace {

// A thread blocked in waitForQuiet, with a condition the test sets, and a count of how
// often the gate looked at it.
class Waiter final
{
public:
    explicit Waiter(const ActivityGate& gate)
        : m_thread([this, gate] {
            gate.waitForQuiet([this] {
                ++m_looks;
                return m_goNow.load();
            });
            m_done.store(true);
        })
    {}
    ~Waiter() { m_thread.join(); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    bool done() const { return m_done.load(); }
    int looks() const { return m_looks.load(); }
    void goNow() { m_goNow.store(true); }

private:
    std::atomic<bool> m_goNow{false};
    std::atomic<bool> m_done{false};
    std::atomic<int> m_looks{0};
    std::thread m_thread;
};

} // namespace

class TestActivityGate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nobodyEverHeldItMeansNoWait_data()
    {
        QTest::addColumn<bool>("defaultConstructed");
        QTest::newRow("default") << true;
        QTest::newRow("an hour to settle") << false;
    }
    void nobodyEverHeldItMeansNoWait()
    {
        QFETCH(bool, defaultConstructed);
        const ActivityGate gate = defaultConstructed ? ActivityGate() : ActivityGate(1h);
        QVERIFY(!gate.isHeld());
        gate.waitForQuiet([] { return false; }); // returns, or the test hangs
    }

    // Held, or freed moments ago with an hour to settle: a waiter stays until its own
    // condition sends it on. It looks again on every wake and only goes once told to.
    void busyOrSettlingKeepsWaitersUntilTheyMayGo_data()
    {
        QTest::addColumn<bool>("stillHeld");
        QTest::newRow("held") << true;
        QTest::newRow("settling") << false;
    }
    void busyOrSettlingKeepsWaitersUntilTheyMayGo()
    {
        QFETCH(bool, stillHeld);
        const ActivityGate gate(1h);
        std::optional<ActivityGate::Hold> hold = gate.hold();
        QVERIFY(gate.isHeld());
        if (!stillHeld) {
            hold.reset();
            QVERIFY(!gate.isHeld());
        }

        Waiter waiter(gate);
        QTRY_COMPARE(gate.waiters(), 1);
        for (int wake = 0; wake < 3; ++wake) {
            const int before = waiter.looks();
            gate.wake();
            // A waiter that had left could not have looked again.
            QTRY_VERIFY(waiter.looks() > before);
        }
        QVERIFY(!waiter.done());
        waiter.goNow();
        gate.wake();
        QTRY_VERIFY(waiter.done());
        QCOMPARE(gate.waiters(), 0);
    }

    // With nothing to settle, the waiter goes when the last copy of the last hold goes.
    void lastHoldGoneLetsWaitersGo()
    {
        const ActivityGate gate(0ms);
        std::optional<ActivityGate::Hold> first = gate.hold();
        std::optional<ActivityGate::Hold> copy = first;
        std::optional<ActivityGate::Hold> second = gate.hold();

        Waiter waiter(gate);
        QTRY_COMPARE(gate.waiters(), 1);
        first.reset();
        second.reset();
        QVERIFY(gate.isHeld());
        const int before = waiter.looks();
        gate.wake();
        QTRY_VERIFY(waiter.looks() > before);
        QVERIFY(!waiter.done());

        copy.reset();
        QVERIFY(!gate.isHeld());
        QTRY_VERIFY(waiter.done());
    }

    // A short settling time ends on its own, without a wake.
    void settlingEndsByItself()
    {
        const ActivityGate gate(50ms);
        const auto freed = std::chrono::steady_clock::now();
        {
            const ActivityGate::Hold hold = gate.hold();
        }
        gate.waitForQuiet([] { return false; });
        QVERIFY(std::chrono::steady_clock::now() - freed >= 50ms);
    }
};

QTEST_GUILESS_MAIN(TestActivityGate)
#include "tst_activitygate.moc"
