/*
 * Runs one scenario from set-up to clean-up. The constructor clears earlier screenshots of the
 * same name. start() brings up the relay emulator and then the program, pointed at it, in the
 * scenario's home. startPaired() adds pairing and the popover's first opening. phone() runs the
 * simulator with its state kept in that home, and step() files numbered screenshots. The
 * destructor stops the program first, then keeps the screenshots if the test failed and deletes
 * them if it passed. program() needs a successful start(), since the process exists only from then
 * on.
 */
#include "EndToEndScenario.h"

#include "support/DesktopProbe.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace vellumtide::test {

namespace {

// Handed to the program as its --firebase-api-key in start().
const QString webApiKey = QStringLiteral("e2e-web-api-key");
// Passed to the simulator as its --timeout, in seconds.
const QString phoneTimeoutSeconds = QStringLiteral("60");

} // namespace

QString artifactsFolder()
{
    // A string literal fixed when the tests are built, so every scenario of one build shares the
    // folder.
    return QStringLiteral(VELLUMTIDE_E2E_ARTIFACTS);
}

EndToEndScenario::EndToEndScenario(QString name)
    : m_name(std::move(name))
{
    QDir folder(artifactsFolder());
    // Creates the folder and any missing parents, so screenshots and copies always have a place to
    // go.
    folder.mkpath(QStringLiteral("."));
    // Only this scenario's files match. For example, "relay-*.png" leaves
    // "rotatePairingKey-01-pairing-page.png" alone.
    for (const QString& old : folder.entryList({m_name + QStringLiteral("-*.png")}, QDir::Files))
        folder.remove(old);
}

EndToEndScenario::~EndToEndScenario()
{
    // The program goes before its screenshots are judged; a failure keeps them.
    m_program.reset();
    // The scenario is a local of a test function, so this sees that function's result.
    if (QTest::currentTestFailed()) {
        qInfo("%s: screenshots of the steps kept in %s", qPrintable(m_name),
              qPrintable(artifactsFolder()));
        return;
    }
    // Only the shots this run filed are removed.
    for (const QString& shot : std::as_const(m_shots))
        QFile::remove(shot);
}

bool EndToEndScenario::start(const QMap<QString, QString>& settings)
{
    if (!m_emulator.start()) {
        m_error = QStringLiteral("relay emulator: ") + m_emulator.errorString();
        return false;
    }
    // Cards stay until closed, so that a loaded machine still sees them and a card that goes
    // went because of a click.
    QMap<QString, QString> values = settings;
    // A caller's own card duration wins; the hour is only the default.
    if (!values.contains(QStringLiteral("handoffs/cardDurationSeconds")))
        values.insert(QStringLiteral("handoffs/cardDurationSeconds"), QStringLiteral("3600"));
    m_home.writeSettings(values);
    m_program = std::make_unique<ProgramProcess>(programPath, m_home.path());
    const QString relay = relayUrl();
    // The emulator's URL serves as both the database URL and the sign-in base.
    m_program->start({QStringLiteral("--rtdb-url"), relay, QStringLiteral("--firebase-api-key"),
                      webApiKey, QStringLiteral("--auth-base-url"), relay});
    const auto port = m_program->listeningPort(std::chrono::seconds(60));
    if (!port) {
        m_error = QStringLiteral("the program did not start listening:\n") + m_program->output();
        return false;
    }
    // Kept for port(), which scenarios use to reach the program directly on loopback.
    m_port = *port;
    return true;
}

bool EndToEndScenario::startPaired(bool announce, const QMap<QString, QString>& settings)
{
    if (!start(settings))
        return false;
    const PhoneToolRun paired = pairFromFile(announce);
    if (paired.exitCode != 0) {
        m_error = QStringLiteral("pairing: ") + paired.describe();
        return false;
    }
    // Until it has, a click on the tray icon races with the first toggle.
    if (!QTest::qWaitFor([this] { return popoverOf(m_program->pid()).has_value(); },
                         windowWaitMs)) {
        m_error = QStringLiteral("the popover did not open by itself");
        return false;
    }
    return true;
}

PhoneToolRun EndToEndScenario::phone(const QStringList& arguments) const
{
    // The caller's arguments come first. The state folder is the home's "phone", where the
    // simulator's pairing.json ends up.
    return runPhoneTool(arguments + QStringList{QStringLiteral("--state"),
                                                file(QStringLiteral("phone")),
                                                QStringLiteral("--auth-base"), relayUrl(),
                                                QStringLiteral("--timeout"), phoneTimeoutSeconds});
}

PhoneToolRun EndToEndScenario::pairFromFile(bool announce) const
{
    QStringList arguments{QStringLiteral("pair"), QStringLiteral("--json"),
                          ProgramProcess::pairingFile(m_home.path()), QStringLiteral("--name"),
                          QStringLiteral("E2E Phone")};
    // Without the ping the phone stays unnamed, so the status pill keeps showing the link status
    // instead of a name.
    if (!announce)
        arguments.append(QStringLiteral("--no-ping"));
    return phone(arguments);
}

QString EndToEndScenario::nextShotPath(const QString& step)
{
    // Numbered, so that the folder lists the steps in their order.
    const QString path = QDir(artifactsFolder())
                             .filePath(QStringLiteral("%1-%2-%3.png")
                                           .arg(m_name)
                                           .arg(m_shots.size() + 1, 2, 10, QLatin1Char('0'))
                                           .arg(step));
    // Recorded before the file exists, so even a shot that fails to save keeps the numbering and
    // is cleaned up.
    m_shots.append(path);
    return path;
}

QString EndToEndScenario::step(const QString& name)
{
    const QString path = nextShotPath(name);
    // Only a warning: the path is returned anyway, and a QImage loaded from a missing file is
    // null.
    if (!saveScreenshot(path))
        qWarning("no screenshot for step %s", qPrintable(name));
    return path;
}

void EndToEndScenario::step(const QString& name, const QString& screenshot)
{
    const QString path = nextShotPath(name);
    // QFile::copy does not overwrite an existing file, hence the removal first.
    QFile::remove(path);
    if (!QFile::copy(screenshot, path))
        qWarning("no screenshot for step %s", qPrintable(name));
}

QString EndToEndScenario::file(const QString& name) const
{
    // Only a path inside the home; nothing is created.
    return QDir(m_home.path()).filePath(name);
}

} // namespace vellumtide::test
