#pragma once

#include "shell/AutostartEntry.h"
#include "shell/ConnectionCheck.h"
#include "transport/RelayConnectionTest.h"

#include <QDialog>

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vellumtide {

class CodeClipboardExpiry;
class HandoffCoordinator;
class Settings;

// The Preferences window: a plain dialog of the desktop's own style. Every accepted change
// applies at once and is written to the settings file; a value that is refused is neither
// applied nor written, and the reason shows beside its field.
class PreferencesDialog final : public QDialog
{
    Q_OBJECT

public:
    // All three must outlive the dialog.
    PreferencesDialog(HandoffCoordinator& coordinator, Settings& settings,
                      CodeClipboardExpiry& codeExpiry, AutostartEntry autostart,
                      ConnectionTools checkTools = {}, QWidget* parent = nullptr);

    // Looks at the connection again; the window does so whenever it is shown.
    void checkConnection();
    const ConnectionCheck& connectionCheck() const { return m_check; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A text field with its label (the field's accessible name) and, below it, the line
    // that tells why a value was refused.
    QLineEdit* addLineEdit(QFormLayout& form, const QString& name, const QString& label,
                           const QString& value);
    void setError(QLineEdit* field, const QString& message);

    void applyCardDuration();
    void applyCodeClearing();
    void applyStartAtLogin(bool enabled);
    void applyListeningPort();
    // The three relay fields, each refused one marked; nothing when any is refused.
    std::optional<RelayTarget> relayFields();
    void applyRelay();
    void showRelayNote();
    void showFindings();
    // Tries the relay the three fields name, without applying them.
    void testRelay();

    HandoffCoordinator& m_coordinator;
    Settings& m_settings;
    CodeClipboardExpiry& m_codeExpiry;
    const AutostartEntry m_autostart;

    QCheckBox* m_autoCopy = nullptr;
    QLineEdit* m_cardDuration = nullptr;
    QCheckBox* m_clearCodes = nullptr;
    QLineEdit* m_codeSeconds = nullptr;
    QCheckBox* m_startAtLogin = nullptr;
    QLineEdit* m_listeningPort = nullptr;
    QLineEdit* m_rtdbUrl = nullptr;
    QLineEdit* m_webApiKey = nullptr;
    QLineEdit* m_authBaseUrl = nullptr;
    QLabel* m_relayNote = nullptr;
    QPushButton* m_rotatePairing = nullptr;
    QPushButton* m_testRelay = nullptr;
    QLabel* m_relayTestResult = nullptr;
    RelayConnectionTest m_relayTest;
    RelayTarget m_testedRelay;
    QPushButton* m_checkAgain = nullptr;
    QLabel* m_findings = nullptr;
    ConnectionCheck m_check;
};

} // namespace vellumtide
