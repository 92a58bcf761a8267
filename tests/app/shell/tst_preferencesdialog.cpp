/*
 * Drives the preferences dialog through its widgets as a user does (typing confirmed with Return,
 * Space on check boxes and buttons) and checks up to three outcomes each time: what the INI
 * settings file holds, what the coordinator, code-clipboard expiry or autostart entry now run
 * with, and what the dialog's error and result labels say. Each test builds its own Fixture over a
 * fresh temporary folder, so no state carries from one test to the next. Free helpers map a field
 * name to its applied value and to a correction the dialog should accept. Connection tests start a
 * relay emulator process and point fields at it or at a loopback port nothing listens on, and
 * desktop-file-validate checks each autostart entry written.
 */
#include "clipboard/CodeClipboardExpiry.h"
#include "coordination/HandoffCoordinator.h"
#include "shell/AutostartEntry.h"
#include "shell/PreferencesDialog.h"
#include "shell/Settings.h"
#include "support/RelayEmulatorProcess.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace vellumtide;
using namespace std::chrono_literals;

namespace {

// The relay and sign-up base the coordinator starts with; rows that refuse a relay or sign-up
// value expect the applied value to still be this one.
const QString oldRelay = u"http://127.0.0.1:9"_qs;

// The dialog over a coordinator on temporary folders (relay off: no key), with its own
// settings file and XDG folders.
struct Fixture
{
    // Declared first so the members after it can build paths inside it, and destroyed last, after
    // the dialog and coordinator that use those paths.
    QTemporaryDir folder;
    // No web API key is passed, so the relay is off; testConnectionNeedsUsableFields relies on
    // that.
    HandoffCoordinator coordinator{PairingStore(folder.filePath(u"data"_qs)),
                                   CacheManager(folder.filePath(u"cache"_qs)), oldRelay, QString(),
                                   TransportSettings{.authBaseUrl = oldRelay}};
    // The dialog writes through this object, while saved() reads the same file back through a
    // separate QSettings.
    Settings settings{folder.filePath(u"Vellumtide.conf"_qs)};
    // Starts at 45 s: refused codeSeconds rows expect "45" still applied, and checkBoxes expects
    // turning clearing back on to restore 45000 ms.
    CodeClipboardExpiry expiry{45s};
    // Held by pointer because the dialog may only be built in the constructor body, after the
    // system entry has been copied.
    std::unique_ptr<PreferencesDialog> dialog;

    explicit Fixture(bool systemEntry = true)
    {
        // startAtLogin expects the box checked exactly when this system entry existed before the
        // dialog was built, so the copy must come first.
        if (systemEntry) {
            QDir().mkpath(folder.filePath(u"system/autostart"_qs));
            QFile::copy(QString::fromUtf8(qgetenv("VELLUMTIDE_SOURCE_DIR")) +
                            u"/app/linux/vellumtide-autostart.desktop"_qs,
                        folder.filePath(u"system/autostart/vellumtide.desktop"_qs));
        }
        // The executable path contains a space, which startAtLogin expects to see quoted in the
        // entry's Exec line.
        dialog = std::make_unique<PreferencesDialog>(
            coordinator, settings, expiry,
            AutostartEntry(folder.filePath(u"config"_qs), {folder.filePath(u"system"_qs)},
                           u"/opt/Vellum tide/bin/Vellumtide"_qs));
        // Shown so that isVisible checks mean something; errorOf and the result checks rely on
        // widget visibility.
        dialog->show();
    }

    // Looks up a child by object name; yields null when no child of that type has the name, which
    // textFields checks before using it.
    template <typename T> T* field(const QString& name) const
    {
        return dialog->findChild<T*>(name);
    }

    QString saved(const QString& key) const
    {
        // A fresh QSettings per call sees what is on disk now; a key never written reads as an
        // empty string, which the rows use to mean "not saved".
        return QSettings(settings.filePath(), QSettings::IniFormat).value(key).toString();
    }

    QString errorOf(const QString& name) const
    {
        // Each field's message label is named after the field plus "Error"; a missing or hidden
        // label counts as no message.
        auto* label = field<QLabel>(name + u"Error"_qs);
        return label && label->isVisible() ? label->text() : QString();
    }

    // Types into the field as the user does and confirms with Return.
    void type(const QString& name, const QString& text) const
    {
        auto* edit = field<QLineEdit>(name);
        edit->setFocus();
        // Selecting all and deleting first makes the typed text replace the old value; with empty
        // text the field is left empty and Return confirms that.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // Where the user's own autostart entry goes, under the fixture's config folder.
    QString userEntry() const { return folder.filePath(u"config/autostart/vellumtide.desktop"_qs); }
};

// Reads back what the program runs with for one field, as text comparable with the row's applied
// column; names it does not know give an empty string.
QString applied(const Fixture& f, const QString& fieldName)
{
    if (fieldName == u"cardDuration")
        return QString::number(f.coordinator.hudDurationSeconds());
    // Converted to whole seconds, e.g. a lifetime of 90000 ms gives "90".
    if (fieldName == u"codeSeconds")
        return QString::number(
            std::chrono::duration_cast<std::chrono::seconds>(f.expiry.lifetime()).count());
    if (fieldName == u"rtdbUrl")
        return f.coordinator.rtdbUrlForNewPairings();
    if (fieldName == u"webApiKey")
        return f.coordinator.firebaseApiKeyForNewPairings();
    if (fieldName == u"authBaseUrl")
        return f.coordinator.authBaseUrl();
    return {};
}

// A value the dialog is expected to accept for each field; rtdbUrl and authBaseUrl both fall
// through to the https URL.
QString correctionFor(const QString& fieldName)
{
    if (fieldName == u"cardDuration")
        return u"8"_qs;
    if (fieldName == u"codeSeconds")
        return u"30"_qs;
    if (fieldName == u"webApiKey")
        return u"AIzaOk"_qs;
    return u"https://fixed.example.com"_qs;
}

// What desktop-file-validate says about a file; empty when it accepts it.
QString validationProblems(const QString& path)
{
    QProcess validate;
    validate.start(u"desktop-file-validate"_qs, {path});
    if (!validate.waitForFinished(60000))
        return u"desktop-file-validate did not finish"_qs;
    // Success needs both exit code 0 and nothing on standard output, so warnings printed with a
    // zero exit still count as problems.
    if (validate.exitCode() == 0 && validate.readAllStandardOutput().trimmed().isEmpty())
        return {};
    return QString::fromLocal8Bit(validate.readAllStandardOutput() +
                                  validate.readAllStandardError()) +
           u" (exit %1)"_qs.arg(validate.exitCode());
}

// A loopback port nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port; the server closes when probe is destroyed on
    // return, leaving that port with no listener. 0 means no port could be found, which
    // testConnection rejects.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

// Each slot builds its own Fixture, so the tests run independently.
class TestPreferencesDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row: what the user types into one field, then what the settings file holds under
    // the key, what the program now runs with, and whether a message refuses it.
    void textFields_data()
    {
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("key");
        // An empty saved value means the key was never written, so the refused value did not reach
        // the file.
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("applied");
        QTest::addColumn<bool>("refused");

        // A fractional duration is accepted and stored exactly as typed.
        QTest::newRow("card duration")
            << u"cardDuration"_qs << u"12.5"_qs << u"handoffs/cardDurationSeconds"_qs << u"12.5"_qs
            << u"12.5"_qs << false;
        // Zero and non-numbers are refused, and the card keeps its starting duration of 6.
        QTest::newRow("card duration zero")
            << u"cardDuration"_qs << u"0"_qs << u"handoffs/cardDurationSeconds"_qs << QString()
            << u"6"_qs << true;
        QTest::newRow("card duration words")
            << u"cardDuration"_qs << u"ten"_qs << u"handoffs/cardDurationSeconds"_qs << QString()
            << u"6"_qs << true;
        QTest::newRow("code seconds")
            << u"codeSeconds"_qs << u"90"_qs << u"handoffs/clearCodesAfterSeconds"_qs << u"90"_qs
            << u"90"_qs << false;
        // Two seconds is refused, and the fixture's 45 s lifetime stays in force.
        QTest::newRow("code seconds too short")
            << u"codeSeconds"_qs << u"2"_qs << u"handoffs/clearCodesAfterSeconds"_qs << QString()
            << u"45"_qs << true;
        QTest::newRow("relay url")
            << u"rtdbUrl"_qs << u"https://mine-default-rtdb.example.com"_qs
            << u"relay/databaseUrl"_qs << u"https://mine-default-rtdb.example.com"_qs
            << u"https://mine-default-rtdb.example.com"_qs << false;
        // This row and the next show that a scheme is required and that ftp is not accepted.
        QTest::newRow("relay url without scheme")
            << u"rtdbUrl"_qs << u"mine.example.com"_qs << u"relay/databaseUrl"_qs << QString()
            << oldRelay << true;
        QTest::newRow("relay url ftp") << u"rtdbUrl"_qs << u"ftp://mine.example.com"_qs
                                       << u"relay/databaseUrl"_qs << QString() << oldRelay << true;
        QTest::newRow("web api key")
            << u"webApiKey"_qs << u"AIzaSyD-abc_123"_qs << u"relay/webApiKey"_qs
            << u"AIzaSyD-abc_123"_qs << u"AIzaSyD-abc_123"_qs << false;
        // Applied stays empty here because the fixture's coordinator has no key.
        QTest::newRow("web api key with a space")
            << u"webApiKey"_qs << u"AIza Sy"_qs << u"relay/webApiKey"_qs << QString() << QString()
            << true;
        // The trailing slash is dropped both in the file and in what the coordinator uses.
        QTest::newRow("sign-up base")
            << u"authBaseUrl"_qs << u"http://127.0.0.1:9/"_qs << u"relay/authBaseUrl"_qs
            << u"http://127.0.0.1:9"_qs << u"http://127.0.0.1:9"_qs << false;
        QTest::newRow("sign-up base with a query")
            << u"authBaseUrl"_qs << u"https://auth.example.com/?key=1"_qs << u"relay/authBaseUrl"_qs
            << QString() << oldRelay << true;
    }

    void textFields()
    {
        QFETCH(QString, fieldName);
        QFETCH(QString, typed);
        QFETCH(QString, key);
        QFETCH(QString, saved);
        QFETCH(QString, applied);
        QFETCH(bool, refused);

        Fixture f;
        QVERIFY(f.field<QLineEdit>(fieldName));
        // Every field must carry an accessible name.
        QVERIFY(!f.field<QLineEdit>(fieldName)->accessibleName().isEmpty());
        f.type(fieldName, typed);

        QCOMPARE(f.errorOf(fieldName).isEmpty(), !refused);
        // The message is mirrored in the field's accessible description, which is empty when there
        // is no message.
        QCOMPARE(f.field<QLineEdit>(fieldName)->accessibleDescription(), f.errorOf(fieldName));
        QCOMPARE(f.saved(key), saved);
        // Qualified with :: because the local QString named applied hides the helper function.
        QCOMPARE(::applied(f, fieldName), applied);

        // A refused value can be corrected; the message then goes.
        if (refused) {
            // Confirming the correction must clear the message and write the key.
            f.type(fieldName, correctionFor(fieldName));
            QCOMPARE(f.errorOf(fieldName), QString());
            QVERIFY(!f.saved(key).isEmpty());
        }
    }

    // A window of its own, with the program's icon for the window manager.
    void carriesTheProgramsIcon()
    {
        Fixture f;
        QVERIFY(!f.dialog->windowIcon().isNull());
    }

    void checkBoxes()
    {
        Fixture f;
        auto* autoCopy = f.field<QCheckBox>(u"autoCopy"_qs);
        QVERIFY(autoCopy->isChecked());
        autoCopy->setFocus();
        // Space on a focused check box toggles it, which must change the coordinator and the file
        // at once.
        QTest::keyClick(autoCopy, Qt::Key_Space);
        QCOMPARE(f.coordinator.autoCopyToClipboard(), false);
        QCOMPARE(f.saved(u"handoffs/autoCopyToClipboard"_qs), u"false"_qs);

        auto* clearCodes = f.field<QCheckBox>(u"clearCodes"_qs);
        QVERIFY(clearCodes->isChecked());
        clearCodes->setFocus();
        QTest::keyClick(clearCodes, Qt::Key_Space);
        // Turning clearing off stores a lifetime of 0, saves "0" and disables the seconds field.
        QCOMPARE(f.expiry.lifetime(), 0ms);
        QCOMPARE(f.saved(u"handoffs/clearCodesAfterSeconds"_qs), u"0"_qs);
        QVERIFY(!f.field<QLineEdit>(u"codeSeconds"_qs)->isEnabled());
        QTest::keyClick(clearCodes, Qt::Key_Space);
        QCOMPARE(f.expiry.lifetime(), 45000ms);
        QCOMPARE(f.saved(u"handoffs/clearCodesAfterSeconds"_qs), u"45"_qs);
    }

    // With the package's system-wide entry, turning it off hides that entry for this user;
    // without one, the user's entry is written to turn it on and removed to turn it off.
    void startAtLogin_data()
    {
        QTest::addColumn<bool>("systemEntry");
        QTest::newRow("system entry installed") << true;
        QTest::newRow("no system entry") << false;
    }

    void startAtLogin()
    {
        QFETCH(bool, systemEntry);
        Fixture f(systemEntry);
        auto* box = f.field<QCheckBox>(u"startAtLogin"_qs);
        // The box starts checked only when the package's system entry exists.
        QCOMPARE(box->isChecked(), systemEntry);
        box->setFocus();

        // Without a system entry the box starts off, so the first Space turns it on and must write
        // a valid user entry with an Exec key.
        if (!systemEntry) {
            QTest::keyClick(box, Qt::Key_Space);
            QVERIFY(QFile::exists(f.userEntry()));
            QCOMPARE(validationProblems(f.userEntry()), QString());
            QSettings entry(f.userEntry(), QSettings::IniFormat);
            QVERIFY(entry.allKeys().join(u' ').contains(u"Exec"_qs));
        }
        QTest::keyClick(box, Qt::Key_Space); // off
        QVERIFY(!box->isChecked());
        // With a system entry, turning off writes a user entry that hides it (Hidden=true) rather
        // than deleting the system file, and Exec keeps the path quoted.
        if (systemEntry) {
            QVERIFY(QFile::exists(f.userEntry()));
            QCOMPARE(validationProblems(f.userEntry()), QString());
            QFile file(f.userEntry());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            QVERIFY(text.contains("\nHidden=true\n"));
            QVERIFY(text.contains("\nExec=\"/opt/Vellum tide/bin/Vellumtide\"\n"));
        } else {
            QVERIFY(!QFile::exists(f.userEntry()));
        }
        // Turning on again leaves a valid user entry in both rows.
        QTest::keyClick(box, Qt::Key_Space); // on again
        QVERIFY(box->isChecked());
        QVERIFY(QFile::exists(f.userEntry()));
        QCOMPARE(validationProblems(f.userEntry()), QString());
        // A fresh AutostartEntry given a different executable path must still report enabled, so
        // the state is read back from the entry files.
        QVERIFY(AutostartEntry(f.folder.filePath(u"config"_qs), {f.folder.filePath(u"system"_qs)},
                               u"Vellumtide"_qs)
                    .isEnabled());
    }

    void listeningPort()
    {
        Fixture f;
        // A port another program holds is refused and nothing changes.
        QTcpServer other;
        // Holding a port ourselves gives a number the dialog must refuse as taken.
        QVERIFY(other.listen(QHostAddress::Any, 0));
        // value_or(0) makes the before and after comparison work even when the coordinator has no
        // port.
        const quint16 before = f.coordinator.localListeningPort().value_or(0);
        f.type(u"listeningPort"_qs, QString::number(other.serverPort()));
        QVERIFY(f.errorOf(u"listeningPort"_qs).contains(QString::number(other.serverPort())));
        QCOMPARE(f.saved(u"network/listeningPort"_qs), QString());
        QCOMPARE(f.coordinator.localListeningPort().value_or(0), before);

        // A free one is saved and listened on at once.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::Any, 0));
        // The probe finds a free port and is closed so the dialog can take it.
        const quint16 free = probe.serverPort();
        probe.close();
        f.type(u"listeningPort"_qs, QString::number(free));
        QCOMPARE(f.errorOf(u"listeningPort"_qs), QString());
        QCOMPARE(f.saved(u"network/listeningPort"_qs), QString::number(free));
        QCOMPARE(f.coordinator.localListeningPort(), std::optional<quint16>(free));

        // Out of range is refused; empty is automatic again.
        f.type(u"listeningPort"_qs, u"80"_qs);
        QVERIFY(!f.errorOf(u"listeningPort"_qs).isEmpty());
        QCOMPARE(f.saved(u"network/listeningPort"_qs), QString::number(free));
        f.type(u"listeningPort"_qs, QString());
        // An empty field saves "0", meaning automatic; the coordinator must still listen, on a
        // port other than the fixed one.
        QCOMPARE(f.saved(u"network/listeningPort"_qs), u"0"_qs);
        QVERIFY(f.coordinator.localListeningPort().has_value());
        QVERIFY(f.coordinator.localListeningPort() != std::optional<quint16>(free) || free == 0);
    }

    // A relay that the current pairing does not use is announced, with the rotation that
    // puts it into a new pairing.
    void relayChangeOffersRotation()
    {
        Fixture f;
        auto* rotate = f.field<QPushButton>(u"rotatePairing"_qs);
        // The rotate button starts hidden while the typed relay matches the pairing's.
        QVERIFY(!rotate->isVisible());
        f.type(u"rtdbUrl"_qs, u"https://mine-default-rtdb.example.com"_qs);
        // Return confirmed the field and pressed no button.
        QCOMPARE(f.coordinator.config()->rtdbUrl, oldRelay);
        QVERIFY(f.dialog->isVisible());
        QVERIFY(rotate->isVisible());
        QVERIFY(f.field<QLabel>(u"relayNote"_qs)->isVisible());
        const QString pairBefore = f.coordinator.config()->pairId;
        // Rotation creates a pairing on the new relay with a new pair id and hides the button
        // again.
        QTest::mouseClick(rotate, Qt::LeftButton);
        QCOMPARE(f.coordinator.config()->rtdbUrl, u"https://mine-default-rtdb.example.com"_qs);
        QVERIFY(f.coordinator.config()->pairId != pairBefore);
        QVERIFY(!rotate->isVisible());
    }

    // "Test Connection" tries the relay the fields name against the emulator and says in
    // words how it went: each row is one way a relay is set up or fails.
    void testConnection_data()
    {
        // Arguments for the emulator; "--api-key" makes it accept only that key, as the
        // refused-key row relies on.
        QTest::addColumn<QStringList>("emulatorArguments");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("databaseReachable");
        QTest::addColumn<bool>("signUpReachable");
        // JSON sent to the emulator's control interface before the test; empty means none.
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<QString>("expected");
        // Whether the pair gains a member; also whether a message is planted in the inbox first,
        // which gives the working row its "messages waiting: 1".
        QTest::addColumn<bool>("joined");

        QTest::newRow("working relay")
            << QStringList() << u"AIzaAnything"_qs << true << true << QByteArray()
            << u"Connected: signed up and read this computer's inbox (messages waiting: 1)."_qs
            << true;
        QTest::newRow("refused key")
            << QStringList{u"--api-key"_qs, u"AIzaRight"_qs} << u"AIzaWrong"_qs << true << true
            << QByteArray() << u"refused the web API key"_qs << false;
        // Expected texts are matched with contains, so unreachable rows give only the start of the
        // URL, whose port varies per run.
        QTest::newRow("sign-up unreachable")
            << QStringList() << u"AIzaAnything"_qs << true << false << QByteArray()
            << u"Cannot reach the sign-up service at http://127.0.0.1:"_qs << false;
        QTest::newRow("database unreachable")
            << QStringList() << u"AIzaAnything"_qs << false << true << QByteArray()
            << u"Signed up, but cannot reach the relay database at http://127.0.0.1:"_qs << false;
        QTest::newRow("rules deny access")
            << QStringList() << u"AIzaAnything"_qs << true << true
            << QByteArray(R"({"denyAccess":1})")
            << u"refused to join the pair (HTTP 401: Permission denied)"_qs << false;
    }

    void testConnection()
    {
        QFETCH(QStringList, emulatorArguments);
        QFETCH(QString, key);
        QFETCH(bool, databaseReachable);
        QFETCH(bool, signUpReachable);
        QFETCH(QByteArray, control);
        QFETCH(QString, expected);
        QFETCH(bool, joined);

        devkit::RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(emulatorArguments), qPrintable(emulator.errorString()));
        // A port nothing listens on stands for an unreachable service.
        const quint16 closed = closedPort();
        QVERIFY(closed != 0);
        const QString nowhere = u"http://127.0.0.1:%1"_qs.arg(closed);
        const QString relay = emulator.baseUrl().toString();

        Fixture f;
        const QString pairId = f.coordinator.config()->pairId;
        if (joined) {
            QVERIFY(emulator
                        .database("PUT", u"/pairs/%1/inbox/mac/m1"_qs.arg(pairId),
                                  QByteArray(R"({"kind":"text"})"))
                        .ok());
        }
        if (!control.isEmpty())
            QVERIFY(emulator.control(QJsonDocument::fromJson(control).object()));

        // Each field is confirmed with Return before the button is pressed, so the test uses the
        // values as typed.
        f.type(u"rtdbUrl"_qs, databaseReachable ? relay : nowhere);
        f.type(u"webApiKey"_qs, key);
        f.type(u"authBaseUrl"_qs, signUpReachable ? relay : nowhere);
        auto* result = f.field<QLabel>(u"relayTestResult"_qs);
        auto* button = f.field<QPushButton>(u"testRelay"_qs);
        QVERIFY(!result->isVisible());
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QVERIFY(result->isVisible());
        // The result first shows an in-progress text; the check waits up to 60 s for it to change.
        QTRY_VERIFY_WITH_TIMEOUT(result->text() != u"Trying the relay…"_qs, 60000);
        QVERIFY2(result->text().contains(expected), qPrintable(result->text()));
        // The button's accessible description mirrors the result text.
        QCOMPARE(button->accessibleDescription(), result->text());

        // Only a working relay records this account among the pair's members.
        const QJsonObject members = emulator.data()
                                        .toObject()
                                        .value(u"pairs"_qs)
                                        .toObject()
                                        .value(pairId)
                                        .toObject()
                                        .value(u"members"_qs)
                                        .toObject();
        QCOMPARE(!members.isEmpty(), joined);
    }

    // The window looks at the connection as it opens, and again on request.
    void connectionCheck()
    {
        Fixture f;
        auto* findings = f.field<QLabel>(u"findings"_qs);
        // While the port is automatic, the check opened with the window says it is chosen anew at
        // every start.
        const QString listening =
            u"Receiver: listening on TCP port %1, chosen anew at every start."_qs.arg(
                *f.coordinator.localListeningPort());
        QTRY_VERIFY_WITH_TIMEOUT(findings->text().contains(listening), 60000);
        QVERIFY2(findings->text().contains(u"Phone: not heard from since Vellumtide started."_qs),
                 qPrintable(findings->text()));

        // Typing the current port makes it fixed, so the rechecked message lacks the "chosen anew"
        // phrase.
        f.type(u"listeningPort"_qs, QString::number(*f.coordinator.localListeningPort()));
        QTest::mouseClick(f.field<QPushButton>(u"checkConnection"_qs), Qt::LeftButton);
        // The click sets "Checking…" at once, before the check finishes.
        QCOMPARE(findings->text(), u"Checking…"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(findings->text() != u"Checking…"_qs, 60000);
        QVERIFY2(findings->text().contains(u"Receiver: listening on TCP port %1."_qs.arg(
                     *f.coordinator.localListeningPort())),
                 qPrintable(findings->text()));
    }

    // The test needs valid fields and a key; it says so instead of trying.
    void testConnectionNeedsUsableFields()
    {
        Fixture f;
        auto* result = f.field<QLabel>(u"relayTestResult"_qs);
        QTest::mouseClick(f.field<QPushButton>(u"testRelay"_qs), Qt::LeftButton);
        // With no key the button does not try the relay.
        QCOMPARE(result->text(), u"The relay is off: enter a web API key to try it."_qs);
        f.type(u"rtdbUrl"_qs, u"ftp://example.com"_qs);
        QTest::mouseClick(f.field<QPushButton>(u"testRelay"_qs), Qt::LeftButton);
        // The key is still empty here, yet the fields message wins: invalid fields are reported
        // before a missing key.
        QCOMPARE(result->text(), u"Correct the relay's fields first."_qs);
    }
};

// Creates the application and runs each slot, once per data row; the moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestPreferencesDialog)
#include "tst_preferencesdialog.moc"
