/*
 * Tests how CodeClipboardExpiry treats codes copied with ClipboardService::copySecretText: a
 * copied code becomes pending, and when its lifetime ends exactly one of cleared or leftAlone
 * fires. The clipboard is read from another process through xclip, and OutsideClipboardOwner lets
 * another process take ownership, so each outcome is checked as other programs see it. init
 * empties the clipboard before every test. Tests start with a long lifetime and shorten it with
 * setLifetime to make the time run out; a lifetime of zero turns clearing off.
 */
#include "clipboard/ClipboardService.h"
#include "clipboard/CodeClipboardExpiry.h"
#include "support/XClip.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>

using namespace vellumtide;
using namespace std::chrono_literals;
using test::OutsideClipboardOwner;
using test::readWithXclip;

namespace {

// Long enough never to run out while a test acts; the test then shortens it.
constexpr auto forever = std::chrono::hours(1);
// Upper bound, in milliseconds, for every wait below, so a slow clipboard round trip fails a check
// instead of hanging the test.
constexpr int signalTimeoutMs = 20000;

// What happens between copying the code and its expiry; each row of clearsWhenTheTimeIsUp_data
// picks one.
enum class After
{
    nothing,
    outsideCopy,     // another program copies a text
    ownPlainCopy,    // this program copies an ordinary text
    ownOtherCode,    // this program copies a newer code
    ownSameCodeAgain // the history row copies the same code again
};

// What the clipboard holds, seen from another program; empty when nobody owns it.
QByteArray clipboardSeenOutside()
{
    // A failed read also yields an empty array, so a failed read cannot be told apart from an
    // unowned clipboard.
    const auto output = readWithXclip(QStringLiteral("UTF8_STRING"));
    return output.ok ? output.bytes : QByteArray();
}

// The clipboard's change reaches this process as an event of its own.
bool waitUntilOwnCopyOffered(const QString& text)
{
    // qWaitFor keeps processing events while it polls, which is what lets the ownership change
    // arrive; it returns false after signalTimeoutMs.
    return QTest::qWaitFor(
        [&] {
            return QGuiApplication::clipboard()->ownsClipboard() &&
                   QGuiApplication::clipboard()->text() == text;
        },
        signalTimeoutMs);
}

} // namespace

// Needed so QTest::addColumn and QFETCH accept the enum.
Q_DECLARE_METATYPE(After)

class TestCodeClipboardExpiry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QGuiApplication::clipboard()->clear();
        // Waiting until ownership is really gone keeps an earlier test's copy from being mistaken
        // for this test's.
        QVERIFY(QTest::qWaitFor([] { return !QGuiApplication::clipboard()->ownsClipboard(); },
                                signalTimeoutMs));
    }

    void clearsWhenTheTimeIsUp_data()
    {
        QTest::addColumn<After>("after");
        QTest::addColumn<bool>("expectCleared");
        QTest::addColumn<QByteArray>("expectedClipboard");

        // An empty expectedClipboard means xclip reads nothing, because nobody owns the clipboard
        // after clearing.
        QTest::newRow("untouched code is cleared") << After::nothing << true << QByteArray();
        QTest::newRow("another program's copy stays")
            << After::outsideCopy << false << QByteArray("copied elsewhere");
        QTest::newRow("a later ordinary copy stays")
            << After::ownPlainCopy << false << QByteArray("meeting notes");
        QTest::newRow("a newer code is the one cleared")
            << After::ownOtherCode << true << QByteArray();
        QTest::newRow("the same code copied again is cleared")
            << After::ownSameCodeAgain << true << QByteArray();
    }

    void clearsWhenTheTimeIsUp()
    {
        QFETCH(After, after);
        QFETCH(bool, expectCleared);
        QFETCH(QByteArray, expectedClipboard);

        // The lifetime is an hour so nothing can expire while the switch below acts.
        CodeClipboardExpiry expiry(forever);
        QSignalSpy cleared(&expiry, &CodeClipboardExpiry::cleared);
        QSignalSpy leftAlone(&expiry, &CodeClipboardExpiry::leftAlone);

        ClipboardService::copySecretText(QStringLiteral("493021"));
        // isPending turns true only after the copy event is processed, hence the wait.
        QVERIFY(QTest::qWaitFor([&] { return expiry.isPending(); }, signalTimeoutMs));
        QCOMPARE(clipboardSeenOutside(), QByteArray("493021"));

        std::unique_ptr<OutsideClipboardOwner> outside;
        switch (after) {
        case After::nothing:
            break;
        case After::outsideCopy:
            // The unique_ptr keeps the other process owning the clipboard until the test ends, so
            // the final xclip read still sees its text.
            outside = std::make_unique<OutsideClipboardOwner>("copied elsewhere");
            QVERIFY2(outside->waitUntilOffered(), qPrintable(outside->errorString()));
            break;
        case After::ownPlainCopy:
            ClipboardService::copyText(QStringLiteral("meeting notes"));
            QVERIFY(waitUntilOwnCopyOffered(QStringLiteral("meeting notes")));
            break;
        case After::ownOtherCode:
            ClipboardService::copySecretText(QStringLiteral("771204"));
            QVERIFY(waitUntilOwnCopyOffered(QStringLiteral("771204")));
            break;
        case After::ownSameCodeAgain:
            ClipboardService::copySecretText(QStringLiteral("493021"));
            QVERIFY(waitUntilOwnCopyOffered(QStringLiteral("493021")));
            break;
        }
        // Whatever happened, the code is still pending; the outcome is decided only when the time
        // runs out.
        QVERIFY(expiry.isPending());

        // The time runs out now.
        expiry.setLifetime(1ms);
        QSignalSpy& outcome = expectCleared ? cleared : leftAlone;
        QVERIFY(outcome.wait(signalTimeoutMs));
        // Exactly one of the two signals fires, never both.
        QCOMPARE(cleared.size() + leftAlone.size(), 1);
        QCOMPARE(clipboardSeenOutside(), expectedClipboard);
        QVERIFY(!expiry.isPending());
    }

    // The lifetime given at construction is what a code gets, and copying the code again
    // after it was cleared (from the history) starts it anew.
    void copyingAgainAfterClearingStartsAgain()
    {
        CodeClipboardExpiry expiry(200ms);
        QSignalSpy cleared(&expiry, &CodeClipboardExpiry::cleared);
        for (int round = 1; round <= 2; ++round) {
            ClipboardService::copySecretText(QStringLiteral("120934"));
            QVERIFY(cleared.wait(signalTimeoutMs));
            // Each round adds one clear, so the count is 1 and then 2.
            QCOMPARE(cleared.size(), round);
            QVERIFY(!QGuiApplication::clipboard()->ownsClipboard());
            QCOMPARE(clipboardSeenOutside(), QByteArray());
        }
    }

    void onlyCodesAreTimed_data()
    {
        QTest::addColumn<bool>("secret");
        QTest::addColumn<qint64>("lifetimeMs");
        QTest::addColumn<bool>("expectPending");

        // 3600000 ms is one hour, so nothing expires during the test; a lifetime of 0 turns
        // clearing off, so even a code is not pending.
        QTest::newRow("code") << true << qint64(3600000) << true;
        QTest::newRow("ordinary text") << false << qint64(3600000) << false;
        QTest::newRow("code with clearing off") << true << qint64(0) << false;
    }

    void onlyCodesAreTimed()
    {
        QFETCH(bool, secret);
        QFETCH(qint64, lifetimeMs);
        QFETCH(bool, expectPending);

        // Braces avoid the most vexing parse: with parentheses this line would declare a function
        // named expiry.
        CodeClipboardExpiry expiry{std::chrono::milliseconds(lifetimeMs)};
        const QString text = QStringLiteral("55 12 90");
        if (secret)
            ClipboardService::copySecretText(text);
        else
            ClipboardService::copyText(text);
        // Ownership is awaited first, so the copy has been processed before pending is checked.
        QVERIFY(waitUntilOwnCopyOffered(text));
        QCOMPARE(expiry.isPending(), expectPending);
    }

    // Turning clearing off forgets the code that is waiting.
    void turningOffForgetsTheWaitingCode()
    {
        CodeClipboardExpiry expiry(forever);
        ClipboardService::copySecretText(QStringLiteral("880011"));
        QVERIFY(QTest::qWaitFor([&] { return expiry.isPending(); }, signalTimeoutMs));
        expiry.setLifetime(0ms);
        QVERIFY(!expiry.isPending());
        // Turning clearing off drops the pending state at once but leaves the code on the
        // clipboard.
        QCOMPARE(ClipboardService::ownSecretText(), QStringLiteral("880011"));
    }
};

// QTEST_MAIN creates the GUI application the clipboard needs; the moc include supplies the
// meta-object code for the Q_OBJECT class declared in this file.
QTEST_MAIN(TestCodeClipboardExpiry)
#include "tst_codeclipboardexpiry.moc"
