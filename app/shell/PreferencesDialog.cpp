/*
 * Builds the Preferences window: a form whose fields are checked with the preferences functions
 * and, once valid, applied at once to the running objects and, for most fields, to the stored
 * settings. Line edits apply on editingFinished and check boxes on toggled. An invalid entry only
 * shows its error and leaves the previous value in effect. Each field's error label is created
 * beside it by addLineEdit and found again by object name in setError. The window also runs a
 * relay test on demand, and a connection check each time it is shown, with its findings drawn when
 * ConnectionCheck emits finished.
 */
#include "shell/PreferencesDialog.h"

#include "clipboard/CodeClipboardExpiry.h"
#include "coordination/HandoffCoordinator.h"
#include "shell/PreferenceChecks.h"
#include "shell/RelayTestWords.h"
#include "shell/Settings.h"
#include "views/Icons.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QVBoxLayout>

#include <array>
#include <chrono>

namespace vellumtide {

namespace {

// Whether `port` cannot be listened on, on any address.
bool portTaken(quint16 port)
{
    // The probe server is destroyed on return, which releases the port again straight away.
    QTcpServer probe;
    return !probe.listen(QHostAddress::Any, port);
}

} // namespace

PreferencesDialog::PreferencesDialog(HandoffCoordinator& coordinator, Settings& settings,
                                     CodeClipboardExpiry& codeExpiry, AutostartEntry autostart,
                                     ConnectionTools checkTools, QWidget* parent)
    : QDialog(parent)
    , m_coordinator(coordinator)
    , m_settings(settings)
    , m_codeExpiry(codeExpiry)
    , m_autostart(std::move(autostart))
    , m_check(std::move(checkTools))
{
    setObjectName(QStringLiteral("preferences"));
    setWindowTitle(tr("Vellumtide Preferences"));
    setWindowIcon(Icons::icon(Symbol::appIcon));
    // Wide enough for a whole database URL and a check's line with its fix.
    setMinimumWidth(fontMetrics().averageCharWidth() * 64);
    auto* form = new QFormLayout;

    m_autoCopy = new QCheckBox(tr("&Copy arriving handoffs to the clipboard"), this);
    m_autoCopy->setObjectName(QStringLiteral("autoCopy"));
    m_autoCopy->setChecked(m_coordinator.autoCopyToClipboard());
    // The change reaches both the live coordinator and the stored settings, so it takes effect now
    // and survives a restart.
    connect(m_autoCopy, &QCheckBox::toggled, this, [this](bool on) {
        m_coordinator.setAutoCopyToClipboard(on);
        m_settings.setAutoCopyToClipboard(on);
    });
    form->addRow(m_autoCopy);

    m_cardDuration =
        addLineEdit(*form, QStringLiteral("cardDuration"), tr("Card &duration (seconds):"),
                    QString::number(m_coordinator.hudDurationSeconds()));
    connect(m_cardDuration, &QLineEdit::editingFinished, this,
            &PreferencesDialog::applyCardDuration);

    // The lifetime is truncated to whole seconds; zero means clearing is off, and that decides the
    // check box.
    const auto codeSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(m_codeExpiry.lifetime());
    m_clearCodes = new QCheckBox(tr("C&lear codes from the clipboard"), this);
    m_clearCodes->setObjectName(QStringLiteral("clearCodes"));
    m_clearCodes->setChecked(codeSeconds.count() > 0);
    form->addRow(m_clearCodes);
    // With clearing off the field shows the default lifetime, so ticking the box starts from a
    // valid number.
    m_codeSeconds = addLineEdit(
        *form, QStringLiteral("codeSeconds"), tr("Clear codes &after (seconds):"),
        QString::number(codeSeconds.count() > 0 ? codeSeconds.count()
                                                : CodeClipboardExpiry::defaultLifetime.count()));
    m_codeSeconds->setEnabled(m_clearCodes->isChecked());
    // Toggling re-applies straight away: off stores 0, while on validates whatever the field
    // holds.
    connect(m_clearCodes, &QCheckBox::toggled, this, [this](bool on) {
        m_codeSeconds->setEnabled(on);
        applyCodeClearing();
    });
    connect(m_codeSeconds, &QLineEdit::editingFinished, this,
            &PreferencesDialog::applyCodeClearing);

    m_startAtLogin = new QCheckBox(tr("&Start at login"), this);
    m_startAtLogin->setObjectName(QStringLiteral("startAtLogin"));
    m_startAtLogin->setChecked(m_autostart.isEnabled());
    connect(m_startAtLogin, &QCheckBox::toggled, this, &PreferencesDialog::applyStartAtLogin);
    form->addRow(m_startAtLogin);

    // A stored 0 shows as an empty field, so the "automatic" placeholder appears.
    const quint16 port = m_settings.listeningPort();
    m_listeningPort = addLineEdit(*form, QStringLiteral("listeningPort"), tr("Listening &port:"),
                                  port != 0 ? QString::number(port) : QString());
    m_listeningPort->setPlaceholderText(tr("automatic"));
    connect(m_listeningPort, &QLineEdit::editingFinished, this,
            &PreferencesDialog::applyListeningPort);

    m_rtdbUrl = addLineEdit(*form, QStringLiteral("rtdbUrl"), tr("Relay database &URL:"),
                            m_coordinator.rtdbUrlForNewPairings());
    m_webApiKey = addLineEdit(*form, QStringLiteral("webApiKey"), tr("Relay web API &key:"),
                              m_coordinator.firebaseApiKeyForNewPairings());
    m_webApiKey->setPlaceholderText(tr("empty: relay off"));
    m_authBaseUrl = addLineEdit(*form, QStringLiteral("authBaseUrl"), tr("Relay sign-up &base:"),
                                m_coordinator.authBaseUrl());
    // Finishing any one of the three fields validates all three together, since they are stored as
    // one relay.
    for (QLineEdit* field : {m_rtdbUrl, m_webApiKey, m_authBaseUrl})
        connect(field, &QLineEdit::editingFinished, this, &PreferencesDialog::applyRelay);

    m_testRelay = new QPushButton(tr("&Test Connection"), this);
    m_testRelay->setObjectName(QStringLiteral("testRelay"));
    // Not auto-default, so Return in a field confirms the field instead of starting a test.
    m_testRelay->setAutoDefault(false);
    m_relayTestResult = new QLabel(this);
    m_relayTestResult->setObjectName(QStringLiteral("relayTestResult"));
    m_relayTestResult->setWordWrap(true);
    m_relayTestResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_relayTestResult->hide();
    connect(m_testRelay, &QPushButton::clicked, this, &PreferencesDialog::testRelay);
    connect(&m_relayTest, &RelayConnectionTest::finished, this,
            [this](const RelayTestReport& report) {
                // The words describe m_testedRelay, the target actually tried, because the fields
                // may have been edited since the test began.
                const QString words = describeRelayTest(report, m_testedRelay);
                m_relayTestResult->setText(words);
                m_testRelay->setAccessibleDescription(words);
            });
    form->addRow(m_testRelay);
    form->addRow(m_relayTestResult);

    m_relayNote = new QLabel(this);
    m_relayNote->setObjectName(QStringLiteral("relayNote"));
    m_relayNote->setWordWrap(true);
    m_rotatePairing = new QPushButton(tr("&Rotate Pairing Key"), this);
    m_rotatePairing->setObjectName(QStringLiteral("rotatePairing"));
    // Return confirms a field; it must not rotate the pairing or close the window.
    m_rotatePairing->setAutoDefault(false);
    connect(m_rotatePairing, &QPushButton::clicked, this, [this] {
        m_coordinator.regeneratePairing();
        showRelayNote();
    });
    form->addRow(m_relayNote);
    form->addRow(m_rotatePairing);
    // Sets the note and the rotate button for the current pairing before the window is first
    // shown.
    showRelayNote();

    auto* check = new QGroupBox(tr("Connection check"), this);
    check->setObjectName(QStringLiteral("connectionCheck"));
    m_findings = new QLabel(check);
    m_findings->setObjectName(QStringLiteral("findings"));
    m_findings->setWordWrap(true);
    // Plain text keeps any markup-like characters in a finding from being rendered.
    m_findings->setTextFormat(Qt::PlainText);
    m_findings->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_checkAgain = new QPushButton(tr("Check Co&nnection Again"), check);
    m_checkAgain->setObjectName(QStringLiteral("checkConnection"));
    m_checkAgain->setAutoDefault(false);
    connect(m_checkAgain, &QPushButton::clicked, this, &PreferencesDialog::checkConnection);
    connect(&m_check, &ConnectionCheck::finished, this, &PreferencesDialog::showFindings);
    auto* checkLayout = new QVBoxLayout(check);
    checkLayout->addWidget(m_findings);
    checkLayout->addWidget(m_checkAgain, 0, Qt::AlignLeft);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Return must not close the window; Close still works by click, and rejected (Escape too)
    // closes the dialog.
    buttons->button(QDialogButtonBox::Close)->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(check);
    layout->addWidget(buttons);
}

QLineEdit* PreferencesDialog::addLineEdit(QFormLayout& form, const QString& name,
                                          const QString& label, const QString& value)
{
    // The cell keeps the field and its hidden error label under one parent; setError relies on
    // this parent and on the name+"Error" object name.
    auto* cell = new QWidget(this);
    auto* field = new QLineEdit(value, cell);
    field->setObjectName(name);
    auto* error = new QLabel(cell);
    error->setObjectName(name + QStringLiteral("Error"));
    error->setWordWrap(true);
    error->hide();
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(field);
    column->addWidget(error);

    auto* caption = new QLabel(label, this);
    caption->setBuddy(field); // gives the field its accessible name and a mnemonic
    // "Card &duration (seconds):" becomes "Card duration (seconds)" as the accessible name.
    field->setAccessibleName(QString(label).remove(u'&').remove(u':'));
    form.addRow(caption, cell);
    return field;
}

void PreferencesDialog::setError(QLineEdit* field, const QString& message)
{
    // Only fields made by addLineEdit have a label that can be found this way.
    auto* error =
        field->parentWidget()->findChild<QLabel*>(field->objectName() + QStringLiteral("Error"));
    error->setText(message);
    // An empty message hides the label and clears the accessible description.
    error->setVisible(!message.isEmpty());
    field->setAccessibleDescription(message);
}

void PreferencesDialog::applyCardDuration()
{
    const auto seconds = preferences::cardDuration(m_cardDuration->text());
    // On an invalid entry the previous duration stays in effect; only the error is shown.
    if (!seconds) {
        setError(m_cardDuration, seconds.error());
        return;
    }
    setError(m_cardDuration, {});
    m_coordinator.setHudDurationSeconds(*seconds);
    m_settings.setHudDurationSeconds(*seconds);
}

void PreferencesDialog::applyCodeClearing()
{
    // Unchecked clears any error, whatever the field holds, and stores a lifetime of 0.
    if (!m_clearCodes->isChecked()) {
        setError(m_codeSeconds, {});
        m_codeExpiry.setLifetime(std::chrono::seconds(0));
        m_settings.setClearCodesAfterSeconds(0);
        return;
    }
    const auto seconds = preferences::codeLifetime(m_codeSeconds->text());
    if (!seconds) {
        setError(m_codeSeconds, seconds.error());
        return;
    }
    setError(m_codeSeconds, {});
    m_codeExpiry.setLifetime(std::chrono::seconds(*seconds));
    m_settings.setClearCodesAfterSeconds(*seconds);
}

void PreferencesDialog::applyStartAtLogin(bool enabled)
{
    // The returned value carries an error message when the autostart entry could not be changed.
    const auto written = m_autostart.setEnabled(enabled);
    if (written)
        return;
    // The box shows what is in effect.
    const QSignalBlocker blocker(m_startAtLogin);
    m_startAtLogin->setChecked(m_autostart.isEnabled());
    m_startAtLogin->setToolTip(written.error());
    m_startAtLogin->setAccessibleDescription(written.error());
}

void PreferencesDialog::applyListeningPort()
{
    const auto port = preferences::listeningPort(m_listeningPort->text());
    if (!port) {
        setError(m_listeningPort, port.error());
        return;
    }
    // When the coordinator already listens on this port, the probe would fail on our own listener,
    // so it is skipped.
    const bool alreadyOurs = *port != 0 && m_coordinator.localListeningPort() == *port;
    if (*port != 0 && !alreadyOurs && portTaken(*port)) {
        setError(m_listeningPort,
                 tr("Port %1 is in use by another program; choose another.").arg(*port));
        return;
    }
    setError(m_listeningPort, {});
    // Nothing changes when the port equals the stored one and is already in use by us or is
    // automatic. Stored 5000 with the coordinator on 5000 returns here, but stored 5000 with the
    // coordinator elsewhere is applied again.
    if (*port == m_settings.listeningPort() && (alreadyOurs || *port == 0))
        return;
    m_settings.setListeningPort(*port);
    m_coordinator.setLocalPort(*port);
}

std::optional<RelayTarget> PreferencesDialog::relayFields()
{
    // All three fields are checked before returning, so each one shows its own error at the same
    // time.
    const auto url = preferences::serviceUrl(m_rtdbUrl->text());
    const auto key = preferences::webApiKey(m_webApiKey->text());
    const auto authBase = preferences::serviceUrl(m_authBaseUrl->text());
    setError(m_rtdbUrl, url ? QString() : url.error());
    setError(m_webApiKey, key ? QString() : key.error());
    setError(m_authBaseUrl, authBase ? QString() : authBase.error());
    if (!url || !key || !authBase)
        return std::nullopt;
    // The pairing id is left at its default here; testRelay fills it in.
    return RelayTarget{.databaseUrl = *url, .webApiKey = *key, .authBaseUrl = *authBase};
}

void PreferencesDialog::applyRelay()
{
    const auto relay = relayFields();
    if (!relay)
        return;
    m_settings.setRelay(relay->databaseUrl, relay->webApiKey, relay->authBaseUrl);
    m_coordinator.setRelayForNewPairings(relay->databaseUrl, relay->webApiKey, relay->authBaseUrl);
    showRelayNote();
}

void PreferencesDialog::testRelay()
{
    auto relay = relayFields();
    m_relayTestResult->show();
    if (!relay) {
        m_relayTestResult->setText(tr("Correct the relay's fields first."));
        return;
    }
    // An empty key is valid, because it means the relay is off, but then there is nothing to try.
    if (relay->webApiKey.isEmpty()) {
        m_relayTestResult->setText(tr("The relay is off: enter a web API key to try it."));
        return;
    }
    const auto& config = m_coordinator.config();
    // The test uses the current pairing's id, or an empty one when nothing is paired.
    relay->pairId = config ? config->pairId : QString();
    m_testedRelay = *std::move(relay);
    m_relayTestResult->setText(tr("Trying the relay…"));
    m_relayTest.start(m_testedRelay);
}

void PreferencesDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Each time the window appears, a fresh check starts; per ConnectionCheck, one still running
    // is abandoned.
    checkConnection();
}

void PreferencesDialog::checkConnection()
{
    m_findings->setText(tr("Checking…"));
    // The stored port is used, not the field's text, so an unapplied edit does not affect the
    // check.
    m_check.start(ConnectionFacts::of(m_coordinator, m_settings.listeningPort()));
}

void PreferencesDialog::showFindings()
{
    // The marks follow the order of ConnectionFinding::State: fine, wrong, unknown, note; at()
    // throws for a state beyond the four.
    static constexpr std::array marks{u'✓', u'✗', u'?', u'·'};
    QStringList lines;
    for (const ConnectionFinding& finding : m_check.findings())
        lines << QString(marks.at(static_cast<std::size_t>(finding.state))) + u' ' + finding.line();
    m_findings->setText(lines.join(u'\n'));
}

void PreferencesDialog::showRelayNote()
{
    const auto& config = m_coordinator.config();
    // Only a paired phone can differ, and only its database URL and API key are compared; the
    // sign-up base is not.
    const bool differs =
        config && (config->rtdbUrl != m_coordinator.rtdbUrlForNewPairings() ||
                   config->firebaseApiKey != m_coordinator.firebaseApiKeyForNewPairings());
    m_relayNote->setText(differs ? tr("The paired phone still uses the relay it was paired "
                                      "with. Rotate the pairing key and scan the new code "
                                      "with the phone to use this one.")
                                 : QString());
    m_relayNote->setVisible(differs);
    // The rotate button appears only with the note, when rotating would move the phone to the new
    // relay.
    m_rotatePairing->setVisible(differs);
}

} // namespace vellumtide
