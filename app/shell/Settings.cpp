/*
 * Reads and writes one INI file through a single QSettings. Every setter writes its value and then
 * calls sync(), so the change is on disk at once. Readers take the stored value as trimmed text
 * and parse it. A missing, unparsable or out-of-range value becomes nullopt, or 0 for the port, so
 * the caller's default applies.
 */
#include "shell/Settings.h"

#include <QDir>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace vellumtide {

namespace {

const QString rtdbUrlKey = QStringLiteral("relay/databaseUrl");
const QString apiKeyKey = QStringLiteral("relay/webApiKey");
const QString authBaseKey = QStringLiteral("relay/authBaseUrl");
const QString portKey = QStringLiteral("network/listeningPort");
const QString autoCopyKey = QStringLiteral("handoffs/autoCopyToClipboard");
const QString durationKey = QStringLiteral("handoffs/cardDurationSeconds");
const QString clearCodesKey = QStringLiteral("handoffs/clearCodesAfterSeconds");

} // namespace

Settings::Settings(const QString& filePath)
    : m_settings(filePath, QSettings::IniFormat)
{}

QString Settings::defaultFilePath()
{
    // GenericConfigLocation is the user's configuration folder, so the file lands in a Vellumtide
    // subfolder there.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Vellumtide/Vellumtide.conf"));
}

std::optional<QString> Settings::text(const QString& key) const
{
    const QVariant value = m_settings.value(key);
    // A key absent from the file gives an invalid QVariant, which is told apart from a present but
    // empty value; that one stays an empty string.
    if (!value.isValid())
        return std::nullopt;
    return value.toString().trimmed();
}

std::optional<QString> Settings::rtdbUrl() const
{
    auto url = text(rtdbUrlKey);
    // An empty database URL counts as absent, unlike the API key, where empty is kept as a value.
    if (url && url->isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QString> Settings::firebaseApiKey() const
{
    // An empty key is a choice: it turns the relay off for new pairings.
    return text(apiKeyKey);
}

std::optional<QString> Settings::authBaseUrl() const
{
    auto url = text(authBaseKey);
    if (url && url->isEmpty())
        return std::nullopt;
    return url;
}

void Settings::setRelay(const QString& rtdbUrl, const QString& firebaseApiKey,
                        const QString& authBaseUrl)
{
    m_settings.setValue(rtdbUrlKey, rtdbUrl);
    m_settings.setValue(apiKeyKey, firebaseApiKey);
    m_settings.setValue(authBaseKey, authBaseUrl);
    // All three relay values are written before a single sync, so they reach the file together.
    m_settings.sync();
}

quint16 Settings::listeningPort() const
{
    bool ok = false;
    const uint port = m_settings.value(portKey).toString().trimmed().toUInt(&ok);
    // For example, "65536" parses but exceeds 65535 and yields 0, the same as a missing value or
    // "abc".
    if (!ok || port > std::numeric_limits<quint16>::max())
        return 0;
    return static_cast<quint16>(port);
}

void Settings::setListeningPort(quint16 port)
{
    m_settings.setValue(portKey, port);
    m_settings.sync();
}

std::optional<int> Settings::clearCodesAfterSeconds() const
{
    bool ok = false;
    const int seconds = m_settings.value(clearCodesKey).toString().trimmed().toInt(&ok);
    // Negative values are refused, but 0 passes, meaning codes stay on the clipboard.
    if (!ok || seconds < 0)
        return std::nullopt;
    return seconds;
}

void Settings::setClearCodesAfterSeconds(int seconds)
{
    m_settings.setValue(clearCodesKey, seconds);
    m_settings.sync();
}

std::optional<bool> Settings::autoCopyToClipboard() const
{
    const auto value = text(autoCopyKey);
    // Only the exact words count: a bool written by setAutoCopyToClipboard reads back as "true" or
    // "false", while "1" or "yes" counts as absent.
    if (value == u"true")
        return true;
    if (value == u"false")
        return false;
    return std::nullopt;
}

void Settings::setAutoCopyToClipboard(bool enabled)
{
    m_settings.setValue(autoCopyKey, enabled);
    m_settings.sync();
}

std::optional<double> Settings::hudDurationSeconds() const
{
    bool ok = false;
    const double seconds = m_settings.value(durationKey).toString().trimmed().toDouble(&ok);
    // For example, "2.5" gives 2.5, while "0", "-1", "inf" and "nan" all give nullopt.
    if (!ok || !std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    return seconds;
}

void Settings::setHudDurationSeconds(double seconds)
{
    m_settings.setValue(durationKey, seconds);
    m_settings.sync();
}

} // namespace vellumtide
