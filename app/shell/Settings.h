#pragma once

#include <QSettings>
#include <QString>

#include <optional>

namespace vellumtide {

// The user's settings file (INI, by default ~/.config/Vellumtide/Vellumtide.conf): the relay
// coordinates for new pairings and the relay's sign-up service, the listening port, and the
// choices made in the program, which are written as soon as they change. A value that is
// missing or does not read as its type is absent, so the program's default applies.
class Settings final
{
public:
    explicit Settings(const QString& filePath = defaultFilePath());

    static QString defaultFilePath();
    QString filePath() const { return m_settings.fileName(); }

    std::optional<QString> rtdbUrl() const;
    std::optional<QString> firebaseApiKey() const;
    // The anonymous sign-up service's scheme and host, for a relay that is not Firebase's
    // own (a local emulator, for instance).
    std::optional<QString> authBaseUrl() const;
    void setRelay(const QString& rtdbUrl, const QString& firebaseApiKey,
                  const QString& authBaseUrl);

    // 0 when the system is to choose.
    quint16 listeningPort() const;
    void setListeningPort(quint16 port);

    // How long a copied one-time code stays on the clipboard; 0 keeps it there.
    std::optional<int> clearCodesAfterSeconds() const;
    void setClearCodesAfterSeconds(int seconds);

    std::optional<bool> autoCopyToClipboard() const;
    void setAutoCopyToClipboard(bool enabled);

    // Only positive, finite durations count.
    std::optional<double> hudDurationSeconds() const;
    void setHudDurationSeconds(double seconds);

private:
    std::optional<QString> text(const QString& key) const;

    // Non-const only for sync(); reading goes through the const accessors.
    mutable QSettings m_settings;
};

} // namespace vellumtide
