/*
 * Tests TrustedSenders, which remembers each vouched-for address and treats it as trusted until a
 * fixed horizon after its latest vouch. The tests pass made-up Clock time points instead of
 * reading the real clock, so expiry edges can be checked to the millisecond. They also check that
 * a null address is never stored and that the set stays capped at maxAddresses, with the
 * earliest-vouched addresses dropped first.
 */
#include "coordination/TrustedSenders.h"

#include <QTest>

using namespace vellumtide;
using namespace std::chrono_literals;

class TestTrustedSenders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trustLastsTheHorizonFromTheLatestEnvelope()
    {
        // With a 30-minute horizon, trust holds up to and including start + 30min and is gone one
        // millisecond later.
        TrustedSenders senders(30min);
        const auto start = TrustedSenders::Clock::time_point(1h);
        const QHostAddress phone(u"192.168.1.20"_qs);
        const QHostAddress other(u"192.168.1.21"_qs);
        QVERIFY(!senders.isTrusted(phone, start));

        senders.vouch(phone, start);
        QVERIFY(senders.isTrusted(phone, start));
        QVERIFY(senders.isTrusted(phone, start + 30min));
        QVERIFY(!senders.isTrusted(phone, start + 30min + 1ms));
        QVERIFY(!senders.isTrusted(other, start));

        // Each envelope that opens starts the time anew.
        senders.vouch(phone, start + 20min);
        // The second vouch at start + 20min moves expiry to start + 50min, a time the first vouch
        // alone would not reach.
        QVERIFY(senders.isTrusted(phone, start + 50min));

        senders.clear();
        QVERIFY(!senders.isTrusted(phone, start + 20min));
    }

    void ipv6AndNullAddresses()
    {
        TrustedSenders senders(1min);
        const auto now = TrustedSenders::Clock::time_point(1h);
        // vouch ignores a null address, so the size stays 0.
        senders.vouch(QHostAddress(), now);
        QCOMPARE(senders.size(), 0);
        const QHostAddress phone(u"fe80::1c2b:3aff:fe4d:5e6f"_qs);
        senders.vouch(phone, now);
        QVERIFY(senders.isTrusted(QHostAddress(u"fe80::1c2b:3aff:fe4d:5e6f"_qs), now));
        QVERIFY(!senders.isTrusted(QHostAddress(u"fe80::1"_qs), now));
    }

    void holdsABoundedNumberOfAddressesDroppingTheStalest()
    {
        TrustedSenders senders(1h);
        const auto start = TrustedSenders::Clock::time_point(1h);
        // Vouches for 4 × maxAddresses consecutive IPv4 addresses one second apart, so arrival
        // order matches address order and the order of eviction is known in advance.
        for (int i = 0; i < TrustedSenders::maxAddresses * 4; ++i)
            senders.vouch(QHostAddress(quint32(0x0a000000 + i)), start + std::chrono::seconds(i));
        QCOMPARE(senders.size(), TrustedSenders::maxAddresses);
        const auto now = start + std::chrono::seconds(TrustedSenders::maxAddresses * 4);
        // The latest stay, the earliest have gone.
        QVERIFY(senders.isTrusted(
            QHostAddress(quint32(0x0a000000 + TrustedSenders::maxAddresses * 4 - 1)), now));
        // With only maxAddresses kept, indices 3×maxAddresses through 4×maxAddresses−1 survive,
        // and index 3×maxAddresses−1 is the newest one evicted.
        QVERIFY(senders.isTrusted(
            QHostAddress(quint32(0x0a000000 + TrustedSenders::maxAddresses * 3)), now));
        QVERIFY(!senders.isTrusted(
            QHostAddress(quint32(0x0a000000 + TrustedSenders::maxAddresses * 3 - 1)), now));
        QVERIFY(!senders.isTrusted(QHostAddress(quint32(0x0a000000)), now));
    }
};

QTEST_GUILESS_MAIN(TestTrustedSenders)
#include "tst_trustedsenders.moc"
