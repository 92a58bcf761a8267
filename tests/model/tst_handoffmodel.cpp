#include "model/ConnectionStatus.h"
#include "model/HandoffItem.h"
#include "model/HandoffKind.h"
#include "model/TransportChannel.h"

#include <QTest>

#include <unordered_set>

using namespace vellumtide;

Q_DECLARE_METATYPE(std::optional<HandoffKind>)

class TestHandoffModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kindsInDeclarationOrder()
    {
        const auto cases = allCases<HandoffKind>();
        QStringList raw;
        for (const auto kind : cases)
            raw << rawValue(kind);
        QCOMPARE(raw, (QStringList{u"screenshot"_qs, u"photo"_qs, u"link"_qs, u"text"_qs,
                                   u"otp"_qs, u"ping"_qs, u"pong"_qs}));
    }

    void kindFromRawValue_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<HandoffKind>>("expected");
        QTest::newRow("otp") << u"otp"_qs << std::optional(HandoffKind::otp);
        QTest::newRow("screenshot") << u"screenshot"_qs << std::optional(HandoffKind::screenshot);
        QTest::newRow("capital first letter") << u"Photo"_qs << std::optional<HandoffKind>();
        QTest::newRow("leading blank") << u" photo"_qs << std::optional<HandoffKind>();
        QTest::newRow("trailing blank") << u"photo "_qs << std::optional<HandoffKind>();
        QTest::newRow("empty") << QString() << std::optional<HandoffKind>();
        QTest::newRow("embedded NUL") << QString::fromUtf8("otp\0x", 5) << std::optional<HandoffKind>();
    }
    void kindFromRawValue()
    {
        QFETCH(QString, raw);
        QFETCH(std::optional<HandoffKind>, expected);
        QCOMPARE(fromRawValue<HandoffKind>(raw), expected);
    }

    void kindRoundTripsThroughRawValue()
    {
        for (const auto kind : allCases<HandoffKind>())
            QCOMPARE(fromRawValue<HandoffKind>(rawValue(kind)), std::optional(kind));
    }

    void kindClasses()
    {
        for (const auto kind : allCases<HandoffKind>()) {
            const bool control = kind == HandoffKind::ping || kind == HandoffKind::pong;
            QCOMPARE(isImageKind(kind) + isTextKind(kind) + control, 1);
        }
        QVERIFY(isImageKind(HandoffKind::photo));
        QVERIFY(isTextKind(HandoffKind::otp));
    }

    void channelRawValues()
    {
        QCOMPARE(rawValue(TransportChannel::localWifi), u"LOCAL"_qs);
        QCOMPARE(rawValue(TransportChannel::cloudRelay), u"RELAY"_qs);
        QCOMPARE(fromRawValue<TransportChannel>(u"RELAY"), std::optional(TransportChannel::cloudRelay));
        QCOMPARE(fromRawValue<TransportChannel>(u"local"), std::optional<TransportChannel>());
    }

    void statusLabels()
    {
        QCOMPARE(rawValue(ConnectionStatus::unpaired), u"Not Paired"_qs);
        QCOMPARE(rawValue(ConnectionStatus::localReady), u"Local Wi-Fi"_qs);
        QCOMPARE(rawValue(ConnectionStatus::cloudRelay), u"Cloud Relay"_qs);
        QCOMPARE(rawValue(ConnectionStatus::offline), u"Waiting"_qs);
        QCOMPARE(fromRawValue<ConnectionStatus>(u"Local Wi-Fi"), std::optional(ConnectionStatus::localReady));
        QCOMPARE(fromRawValue<ConnectionStatus>(u"Local WiFi"), std::optional<ConnectionStatus>());
    }

    void enumerationsHashByCase()
    {
        std::unordered_set<HandoffKind> kinds;
        for (const auto kind : allCases<HandoffKind>())
            kinds.insert(kind);
        kinds.insert(HandoffKind::otp);
        QCOMPARE(kinds.size(), std::size_t(7));
    }

    void itemsDifferingOnlyInTimeShareIdentity()
    {
        const HandoffItem a{.id = u"a1"_qs,
                            .kind = HandoffKind::text,
                            .createdAt = QDateTime::fromMSecsSinceEpoch(1000),
                            .channel = TransportChannel::cloudRelay,
                            .text = u"hello"_qs};
        HandoffItem b = a;
        QCOMPARE(a, b);
        b.createdAt = a.createdAt.addSecs(1);
        QVERIFY(a != b);
        QCOMPARE(a.id, b.id);
    }

    void itemCreatedAtDefaultsToNow()
    {
        const auto before = QDateTime::currentDateTimeUtc();
        const HandoffItem item{.id = u"x"_qs, .kind = HandoffKind::link};
        QVERIFY(item.createdAt >= before);
        QVERIFY(item.createdAt <= QDateTime::currentDateTimeUtc());
    }
};

QTEST_GUILESS_MAIN(TestHandoffModel)
#include "tst_handoffmodel.moc"
