#pragma once

// What the end-to-end tests of the tray program share: a temporary home with a settings
// file, the program's pairing, and envelopes sealed for it as the phone seals them.

#include "model/PairingConfig.h"
#include "model/WireEnvelope.h"
#include "support/DesktopProbe.h"

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace vellumtide::test {

class ShellHome final
{
public:
    ShellHome();

    QString path() const { return m_folder.path(); }
    // Writes the settings file: `values` maps "group/key" to text. The relay stays off and
    // local unless a test asks otherwise.
    void writeSettings(QMap<QString, QString> values = {}) const;
    QString readSetting(const QString& key) const;
    // The pairing the program saved, once it has.
    std::optional<PairingConfig> pairing() const;

private:
    QTemporaryDir m_folder;
};

// The built program under test.
inline const QString programPath = QStringLiteral(VELLUMTIDE_PROGRAM);
// How long a test waits for a window to appear or go.
constexpr int windowWaitMs = 30000;

// The program's visible 340 x 480 window: the popover, or its window without a tray.
std::optional<XWindow> popoverOf(qint64 pid);

// The program's windows other than the popover and the tray icon: the arrival card.
QList<XWindow> cardsOf(qint64 pid);

// A text envelope for `config`, sealed with its key.
WireEnvelope sealedText(const PairingConfig& config, const QByteArray& text);

// Posts the envelope to the receiver on `port` as the phone does; true when accepted.
bool postToReceiver(quint16 port, const WireEnvelope& envelope);

// A TCP port that nothing listened on a moment ago.
quint16 freePort();

// Whether something accepts TCP connections on 127.0.0.1 at `port`.
bool acceptsConnections(quint16 port);

} // namespace vellumtide::test
