// A large handoff sent slowly over loopback to a real coordinator, with the corner card
// following the coordinator's transfers as the program wires it: the receiving card
// appears and advances chunk by chunk, then becomes the arrival card; a sender that stops
// leaves "Transfer failed"; a sender with the wrong key leaves neither card nor item; a
// host the phone never sent from gets no receiving card at all; 32 senders at once share
// one card. The phone's senders first announce themselves with a ping from their address,
// as the phone does when it pairs.

#include "coordination/HandoffCoordinator.h"
#include "crypto/PairingKey.h"
#include "hud/CornerHUDController.h"
#include "hud/CornerHUDView.h"
#include "hud/TransferCardView.h"
#include "support/LoopbackClient.h"
#include "support/PhoneEnvelope.h"

#include <QApplication>
#include <QLabel>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <thread>

using namespace vellumtide;
using namespace std::chrono_literals;
using test::LoopbackClient;

namespace {

constexpr qsizetype chunkBytes = 256 * 1024;

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          size / qsizetype(sizeof(quint32)));
    return bytes;
}

// A coordinator on temporary folders, relay off (no web API key), and the corner card
// following it as the shell wires the two.
class Desktop
{
public:
    Desktop()
    {
        TransportSettings transports;
        // Every sender of these tests connects from 127.0.0.1.
        transports.receiverLimits.maxConnectionsPerPeer = 32;
        coordinator = std::make_unique<HandoffCoordinator>(
            PairingStore(folder.filePath(u"data"_qs)), CacheManager(folder.filePath(u"cache"_qs)),
            u"http://127.0.0.1:9"_qs, QString(), transports);
        coordinator->setAutoCopyToClipboard(false);
        controller.followTransfers(*coordinator);
        coordinator->setOnItemArrived([this](const HandoffItem& item) {
            arrived.append(item);
            controller.show(item, coordinator->hudDurationSeconds());
        });
    }

    quint16 port() const { return coordinator->localListeningPort().value_or(0); }

    // The phone's ping from `from`; true once the coordinator has taken it in.
    bool pingFrom(const char* from, const QString& name = u"Pixel 8"_qs)
    {
        const WireEnvelope ping =
            test::sealFor(*coordinator->config(),
                          test::Seal{.kind = HandoffKind::ping, .plaintext = name.toUtf8()});
        LoopbackClient client(port(), from);
        if (!client.write(test::httpRequest(ping.toJson())) ||
            client.readUntilClosed() != test::acceptedResponse())
            return false;
        return QTest::qWaitFor([&] { return coordinator->config()->pairedPhoneName == name; },
                               10000);
    }

    // A photo of `plaintextBytes` as the paired phone sends it, or sealed with a key of
    // another pairing.
    QByteArray photoRequest(qsizetype plaintextBytes, bool rightKey = true) const
    {
        const PairingConfig other = createPairing(u"http://127.0.0.1:9"_qs, QString());
        const WireEnvelope envelope =
            test::sealFor(rightKey ? *coordinator->config() : other,
                          test::Seal{.kind = HandoffKind::photo,
                                     .plaintext = randomBytes(plaintextBytes),
                                     .mimeType = u"image/jpeg"_qs});
        return test::httpRequest(envelope.toJson());
    }

    QString shownHeadline() const
    {
        const TransferCardView* card = controller.transferCard();
        const auto* label = card ? card->findChild<QLabel*>(u"transferHeadline"_qs) : nullptr;
        return label ? label->text() : QString();
    }

    bool panelVisible() const { return controller.panel() && controller.panel()->isVisible(); }

    QTemporaryDir folder;
    CornerHUDController controller;
    std::unique_ptr<HandoffCoordinator> coordinator;
    QList<HandoffItem> arrived;
};

} // namespace

class TestTransferArrival final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == u"xcb"_qs, "these tests need X11 (xcb)");
        QCursor::setPos(5, 5);
    }

    void slowSenderAdvancesTheCardUntilItsArrivalReplacesIt()
    {
        Desktop desktop;
        QVERIFY(desktop.pingFrom("127.0.0.1"));
        QSignalSpy finished(desktop.coordinator.get(), &HandoffCoordinator::transferFinished);
        const QByteArray request = desktop.photoRequest(2 * 1024 * 1024);
        LoopbackClient client(desktop.port());

        QVERIFY(client.write(QByteArrayView(request).first(chunkBytes)));
        QTRY_VERIFY_WITH_TIMEOUT(desktop.controller.transferCard(), 10000);
        QVERIFY(desktop.panelVisible());
        QCOMPARE(desktop.controller.panel()->size(), QSize(344, 108));
        QCOMPARE(desktop.shownHeadline(), u"Receiving…"_qs);
        TransferCardView* card = desktop.controller.transferCard();
        const qsizetype head = request.size() - card->expectedBytes();

        qint64 lastShown = -1;
        for (qsizetype at = chunkBytes; at < request.size(); at += chunkBytes) {
            // Each chunk waits until the card shows everything sent before it.
            const qint64 sent = at - head;
            QTRY_VERIFY2_WITH_TIMEOUT(
                card->receivedBytes() == sent,
                qPrintable(
                    u"card shows %1 of %2 bytes sent"_qs.arg(card->receivedBytes()).arg(sent)),
                10000);
            QVERIFY(card->receivedBytes() > lastShown);
            lastShown = card->receivedBytes();
            QCOMPARE(desktop.controller.transferCard(), card);
            QVERIFY(desktop.arrived.isEmpty());
            QVERIFY(client.write(
                QByteArrayView(request).sliced(at, std::min(chunkBytes, request.size() - at))));
        }
        QCOMPARE(client.readUntilClosed(), test::acceptedResponse());

        // The same handoff's arrival card takes its place and stays.
        QTRY_COMPARE_WITH_TIMEOUT(desktop.arrived.size(), 1, 20000);
        QVERIFY(desktop.controller.card());
        QCOMPARE(desktop.controller.card()->item().id, desktop.arrived.first().id);
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(desktop.panelVisible());
        QVERIFY(desktop.controller.card());
        QCOMPARE(desktop.coordinator->recentItems().size(), 1);
    }

    void senderThatStopsHalfWayEndsInTransferFailed()
    {
        Desktop desktop;
        QVERIFY(desktop.pingFrom("127.0.0.1"));
        QSignalSpy failed(desktop.coordinator.get(), &HandoffCoordinator::transferFailed);
        const QByteArray request = desktop.photoRequest(2 * 1024 * 1024);
        LoopbackClient client(desktop.port());
        QVERIFY(client.write(QByteArrayView(request).first(request.size() / 2)));
        QTRY_VERIFY_WITH_TIMEOUT(desktop.controller.transferCard(), 10000);
        client.close();

        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        QCOMPARE(desktop.shownHeadline(), u"Transfer failed"_qs);
        QVERIFY(desktop.panelVisible());
        // Shown for the card duration, then gone; nothing reached the history.
        QVERIFY(desktop.controller.isDismissScheduled());
        QVERIFY(desktop.coordinator->recentItems().isEmpty());
        QVERIFY(desktop.arrived.isEmpty());
    }

    void senderWithTheWrongKeyLeavesNoTrace()
    {
        Desktop desktop;
        QVERIFY(desktop.pingFrom("127.0.0.1"));
        QSignalSpy finished(desktop.coordinator.get(), &HandoffCoordinator::transferFinished);
        QSignalSpy failed(desktop.coordinator.get(), &HandoffCoordinator::transferFailed);
        const QByteArray request = desktop.photoRequest(2 * 1024 * 1024, false);
        LoopbackClient client(desktop.port());
        QVERIFY(client.write(QByteArrayView(request).first(request.size() / 2)));
        // From the phone's address, while it arrives nothing tells it from the phone's.
        QTRY_VERIFY_WITH_TIMEOUT(desktop.controller.transferCard(), 10000);
        QCOMPARE(desktop.shownHeadline(), u"Receiving…"_qs);
        QVERIFY(client.write(QByteArrayView(request).sliced(request.size() / 2)));
        QCOMPARE(client.readUntilClosed(), test::acceptedResponse());

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QVERIFY(!desktop.panelVisible());
        QVERIFY(failed.isEmpty());
        QVERIFY(desktop.arrived.isEmpty());
        QVERIFY(desktop.coordinator->recentItems().isEmpty());
    }

    void largeRequestFromAnotherHostShowsNoReceivingCard_data()
    {
        QTest::addColumn<bool>("rightKey");
        QTest::newRow("sealed with another key") << false;
        QTest::newRow("the phone's own envelope") << true;
    }

    void largeRequestFromAnotherHostShowsNoReceivingCard()
    {
        QFETCH(bool, rightKey);
        Desktop desktop;
        QVERIFY(desktop.pingFrom("127.0.0.1"));
        QSignalSpy started(desktop.coordinator.get(), &HandoffCoordinator::transferStarted);
        bool cardEverShown = false;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout,
                         [&] { cardEverShown = cardEverShown || desktop.panelVisible(); });
        sampler.start(5);

        const QByteArray request = desktop.photoRequest(2 * 1024 * 1024, rightKey);
        LoopbackClient client(desktop.port(), "127.0.0.2");
        QVERIFY(client.write(QByteArrayView(request).first(request.size() / 2)));
        QVERIFY(client.write(QByteArrayView(request).sliced(request.size() / 2)));
        QCOMPARE(client.readUntilClosed(), test::acceptedResponse());
        // The phone's next ping is taken in after everything handed over before it.
        QVERIFY(desktop.pingFrom("127.0.0.1", u"Pixel 8 again"_qs));

        QVERIFY(started.isEmpty());
        QVERIFY(!desktop.controller.transferCard());
        if (rightKey) {
            // Opened, it shows as any arrival does, and vouches for its address from then on.
            QCOMPARE(desktop.arrived.size(), 1);
            QVERIFY(desktop.controller.card());
            desktop.controller.hide();
            QTRY_VERIFY(!desktop.panelVisible());
            const QByteArray next = desktop.photoRequest(2 * 1024 * 1024);
            LoopbackClient again(desktop.port(), "127.0.0.2");
            QVERIFY(again.write(QByteArrayView(next).first(next.size() / 2)));
            QTRY_VERIFY_WITH_TIMEOUT(desktop.controller.transferCard(), 10000);
            QCOMPARE(started.size(), 1);
            QVERIFY(again.write(QByteArrayView(next).sliced(next.size() / 2)));
            QCOMPARE(again.readUntilClosed(), test::acceptedResponse());
            QTRY_COMPARE_WITH_TIMEOUT(desktop.arrived.size(), 2, 20000);
        } else {
            QVERIFY(!cardEverShown);
            QVERIFY(desktop.arrived.isEmpty());
        }
    }

    void thirtyTwoLargeSendersShareOneCard()
    {
        constexpr int senders = 32;
        Desktop desktop;
        QVERIFY(desktop.pingFrom("127.0.0.1"));
        QSignalSpy started(desktop.coordinator.get(), &HandoffCoordinator::transferStarted);
        QSignalSpy finished(desktop.coordinator.get(), &HandoffCoordinator::transferFinished);

        // How many cards the window shows, sampled all along.
        int mostCardsShown = 0;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            if (!desktop.controller.panel())
                return;
            int shown = 0;
            for (const HUDCard* card : desktop.controller.panel()->findChildren<HUDCard*>())
                shown += card->isVisible() ? 1 : 0;
            mostCardsShown = std::max(mostCardsShown, shown);
        });
        sampler.start(5);

        // Sealed before any sender starts, so none falls below the receiver's rate floor
        // while the others are being made.
        std::vector<QByteArray> requests;
        for (int i = 0; i < senders; ++i)
            requests.push_back(desktop.photoRequest(1536 * 1024));
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (int i = 0; i < senders; ++i) {
            clients.push_back(std::make_unique<LoopbackClient>(desktop.port()));
            QVERIFY(
                clients.back()->write(QByteArrayView(requests[std::size_t(i)]).first(chunkBytes)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), senders, 20000);
        QVERIFY(desktop.controller.transferCard());

        // The rest from threads of their own, all at once.
        std::vector<std::thread> writers;
        for (int i = 0; i < senders; ++i) {
            writers.emplace_back([&, i] {
                clients[std::size_t(i)]->write(
                    QByteArrayView(requests[std::size_t(i)]).sliced(chunkBytes));
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), senders, 60000);
        for (std::thread& writer : writers)
            writer.join();
        for (auto& client : clients)
            QCOMPARE(client->readUntilClosed(), test::acceptedResponse());
        QCOMPARE(desktop.arrived.size(), senders);
        QTest::qWait(50);
        QCOMPARE(mostCardsShown, 1);
        QVERIFY(desktop.controller.card()); // the last arrival's
    }
};

QTEST_MAIN(TestTransferArrival)
#include "tst_transferarrival.moc"
