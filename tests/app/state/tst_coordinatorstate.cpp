// The state the views follow: the history as a list model, and one signal per fact.
#include "coordination/HandoffCoordinator.h"
#include "state/CoordinatorState.h"
#include "state/HistoryModel.h"
#include "support/PhoneEnvelope.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace vellumtide;

namespace {

// Items named by their ids; a letter may repeat. A trailing '*' gives that item other text.
QList<HandoffItem> itemsOf(const QString& ids)
{
    QList<HandoffItem> items;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (const QString& id : ids.split(u' ', Qt::SkipEmptyParts)) {
        HandoffItem item;
        // The star is dropped from the id, so "b*" is still item b with only its text changed,
        // e.g. "a b*" gives ids a and b with texts "text of a" and "edited".
        item.id = id.chopped(id.endsWith(u'*') ? 1 : 0);
        item.createdAt = when;
        item.text = id.endsWith(u'*') ? u"edited"_qs : u"text of "_qs + item.id;
        items.append(item);
    }
    return items;
}

// A loopback port nobody listens on once this returns.
quint16 closedPort()
{
    // The server picks the port itself and closes it when it is destroyed on return, so the number
    // names a loopback port that is free at that moment.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        qFatal("cannot listen on loopback");
    return server.serverPort();
}

} // namespace

class TestCoordinatorState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the list before and after, and how many rowsInserted, rowsRemoved and
    // rowsMoved signals the change may cost, e.g. "removed apart" drops a, c and e, three blocks
    // that do not touch, so three removals, while "everything removed" drops rows 0 to 2 as one
    // block.
    void historyFollowsTheList_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");

        QTest::newRow("first arrival") << ""
                                       << "a" << 1 << 0 << 0;
        QTest::newRow("arrival on top") << "b c"
                                        << "a b c" << 1 << 0 << 0;
        // Here a goes in at the top and d goes out at the bottom: one insertion and one removal,
        // no move.
        QTest::newRow("arrival pushes the oldest out") << "b c d"
                                                       << "a b c" << 1 << 1 << 0;
        QTest::newRow("removed in the middle") << "a b c d"
                                               << "a d" << 0 << 1 << 0;
        QTest::newRow("removed apart") << "a b c d e"
                                       << "b d" << 0 << 3 << 0;
        QTest::newRow("everything removed") << "a b c"
                                            << "" << 0 << 1 << 0;
        QTest::newRow("text changed") << "a b"
                                      << "a b*" << 0 << 0 << 0;
        // Reversing three rows takes two moves, not a reset, so the persistent indexes of all
        // three survive.
        QTest::newRow("order turned") << "a b c"
                                      << "c b a" << 0 << 0 << 2;
        QTest::newRow("repeated id kept in order") << "a x b x"
                                                   << "x a x" << 0 << 1 << 1;
        QTest::newRow("repeated id taken again") << "x b"
                                                 << "x x b" << 1 << 0 << 0;
        QTest::newRow("repeated id, one goes") << "x x b"
                                               << "x b" << 0 << 1 << 0;
        QTest::newRow("nothing changed") << "a b"
                                         << "a b" << 0 << 0 << 0;
    }

    // The model turns each new list into row signals that keep the rows of the items that
    // stay; Qt's model tester checks every signal against the model's answers.
    void historyFollowsTheList()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);

        HistoryModel model;
        // The tester is attached before the first fill, so it checks the initial rows as well as
        // the change under test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setItems(itemsOf(before));

        // Each row's item remembered with a persistent index, which row signals carry along.
        QList<std::pair<QPersistentModelIndex, HandoffItem>> tracked;
        for (int row = 0; row < model.rowCount(); ++row)
            tracked.append({QPersistentModelIndex(model.index(row)), model.item(row)});

        // The spies come after the first fill, so they count only what the second setItems emits.
        QSignalSpy insertions(&model, &HistoryModel::rowsInserted);
        QSignalSpy removals(&model, &HistoryModel::rowsRemoved);
        QSignalSpy moves(&model, &HistoryModel::rowsMoved);
        QSignalSpy resets(&model, &HistoryModel::modelReset);
        QSignalSpy contents(&model, &HistoryModel::contentsChanged);

        const QList<HandoffItem> wanted = itemsOf(after);
        model.setItems(wanted);

        QCOMPARE(model.items(), wanted);
        QCOMPARE(model.rowCount(), wanted.size());
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.data(model.index(row), HistoryModel::itemRole).value<HandoffItem>(),
                     wanted.at(row));
        QCOMPARE(insertions.size(), inserted);
        QCOMPARE(removals.size(), removed);
        QCOMPARE(moves.size(), moved);
        // A reset would invalidate every persistent index, so each change must come as row
        // signals.
        QCOMPARE(resets.size(), 0);
        // contentsChanged fires once exactly when the list differs; "text changed" emits no row
        // signal yet still counts once, while "nothing changed" counts zero.
        QCOMPARE(contents.size(), model.items() == itemsOf(before) ? 0 : 1);

        // The n-th occurrence of an id stays when the new list has at least n of that id;
        // its persistent index then points to a row with that id, else it is invalid.
        const QStringList afterIds = after.split(u' ', Qt::SkipEmptyParts);
        // seen counts how often each id has already come up in the old order, giving each row its
        // zero-based occurrence. Example "x x b" to "x b": the first x has occurrence 0, below one
        // x in the new list, and stays; the second has 1 and must be invalid.
        QHash<QString, int> seen;
        for (const auto& [index, item] : std::as_const(tracked)) {
            const int occurrence = seen[item.id]++;
            // Both spellings of an id are counted, because a star marks only changed text, not
            // another item.
            const bool stays =
                occurrence < afterIds.count(item.id) + afterIds.count(item.id + u'*');
            QCOMPARE(index.isValid(), stays);
            if (stays)
                QCOMPARE(model.item(index.row()).id, item.id);
        }
    }

    // Every fact signals once when it changes, and only then; the coordinator's changed()
    // after an equal assignment signals nothing.
    void oneSignalPerFact()
    {
        // The pairing store and the cache live in a temporary folder, and both the API and the
        // auth base URL point at the closed port, so any request fails on this machine.
        QTemporaryDir folder;
        const QString unreachable = u"http://127.0.0.1:%1"_qs.arg(closedPort());
        HandoffCoordinator coordinator(
            PairingStore(folder.filePath(u"data"_qs)), CacheManager(folder.filePath(u"cache"_qs)),
            unreachable, u"test-api-key"_qs, TransportSettings{.authBaseUrl = unreachable});
        // At the start the state already has a pairing, the relay on, auto-copy on and the
        // coordinator's own card duration.
        CoordinatorState state(coordinator);
        QVERIFY(state.pairing());
        QVERIFY(state.relayOn());
        QCOMPARE(state.autoCopy(), true);
        QCOMPARE(state.cardDurationSeconds(), coordinator.hudDurationSeconds());

        // The spies are made after those checks, so the initial values are not counted.
        QSignalSpy pairing(&state, &CoordinatorState::pairingChanged);
        QSignalSpy status(&state, &CoordinatorState::statusChanged);
        QSignalSpy autoCopy(&state, &CoordinatorState::autoCopyChanged);
        QSignalSpy duration(&state, &CoordinatorState::cardDurationChanged);
        QSignalSpy relay(&state, &CoordinatorState::relayOnChanged);
        QSignalSpy history(&state.history(), &HistoryModel::contentsChanged);
        // The counts come in a fixed order: pairing, status, auto-copy, duration, relay, history.
        const auto counts = [&] {
            return QList<qsizetype>{pairing.size(),  status.size(), autoCopy.size(),
                                    duration.size(), relay.size(),  history.size()};
        };

        // Both calls assign the values already held (auto-copy on, duration unchanged), so nothing
        // may signal.
        coordinator.setAutoCopyToClipboard(true);
        coordinator.setHudDurationSeconds(coordinator.hudDurationSeconds());
        QCOMPARE(counts(), (QList<qsizetype>{0, 0, 0, 0, 0, 0}));

        // Off also keeps the arrival below away from the clipboard.
        coordinator.setAutoCopyToClipboard(false);
        QCOMPARE(counts(), (QList<qsizetype>{0, 0, 1, 0, 0, 0}));
        QCOMPARE(autoCopy.takeFirst().at(0).toBool(), false);

        coordinator.setHudDurationSeconds(9.5);
        QCOMPARE(counts(), (QList<qsizetype>{0, 0, 0, 1, 0, 0}));
        QCOMPARE(duration.takeFirst().at(0).toDouble(), 9.5);

        // The pairing is copied now, so after unpair and regeneration the old pairId can still be
        // compared.
        const PairingConfig paired = *state.pairing();
        // A text payload sealed for the current pairing arrives over local Wi-Fi; it must open to
        // an item that becomes the whole history, and only the history signals.
        const auto opened = coordinator.handleIncoming(
            test::sealFor(paired, {.kind = HandoffKind::text, .plaintext = "hello"}),
            TransportChannel::localWifi);
        QVERIFY(opened);
        QCOMPARE(counts(), (QList<qsizetype>{0, 0, 0, 0, 0, 1}));
        QCOMPARE(state.history().items(), QList<HandoffItem>{*opened});
        // Cleared so the unpair below starts from zero history signals.
        history.clear();

        // Unpairing signals the pairing once and the relay once, turning it off, and leaves the
        // status unpaired.
        coordinator.unpair();
        QCOMPARE(pairing.size(), 1);
        QCOMPARE(relay.size(), 1);
        QCOMPARE(relay.takeFirst().at(0).toBool(), false);
        QCOMPARE(state.pairing(), std::nullopt);
        QCOMPARE(state.status(), ConnectionStatus::unpaired);
        // The history stays when the pairing goes.
        QCOMPARE(history.size(), 0);
        QCOMPARE(state.history().rowCount(), 1);
        // Cleared so the regeneration below is counted on its own.
        pairing.clear();

        coordinator.regeneratePairing();
        QCOMPARE(pairing.size(), 1);
        QVERIFY(state.pairing());
        QVERIFY(state.pairing()->pairId != paired.pairId);
        QCOMPARE(state.relayOn(), true);
        // The unpair's relay signal was taken at 190, so this one entry is the regeneration
        // turning the relay back on; the auto-copy and duration entries were taken at 172 and 176,
        // so zero there means neither signalled again.
        QCOMPARE(relay.size(), 1);
        QCOMPARE(autoCopy.size(), 0);
        QCOMPARE(duration.size(), 0);
    }
};

// Runs with a QCoreApplication, since nothing here draws.
QTEST_GUILESS_MAIN(TestCoordinatorState)
#include "tst_coordinatorstate.moc"
