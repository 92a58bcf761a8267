/*
 * Turns the text typed into each Preferences field into a typed value, or into a translated
 * sentence explaining what is wanted; every function trims surrounding whitespace first and keeps
 * no state. Each returns a Result that holds either the value or an Unexpected carrying the
 * message.
 */
#include "shell/PreferenceChecks.h"

#include <QCoreApplication>
#include <QUrl>

#include <cmath>

namespace vellumtide::preferences {

namespace {

// The context translators find this file's texts under.
class PreferenceText
{
    // Gives the class a static tr(), so the free functions below can translate their messages
    // without being members of any QObject.
    Q_DECLARE_TR_FUNCTIONS(PreferenceText)
};

} // namespace

Result<double, QString> cardDuration(const QString& text)
{
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    // The bounds are inclusive, so "60" passes and "60.5" fails; isfinite also turns away an
    // infinite or NaN value should the parse yield one.
    if (!ok || !std::isfinite(seconds) || seconds < minCardSeconds || seconds > maxCardSeconds)
        return Unexpected{PreferenceText::tr("Enter a number of seconds from 1 to 60.")};
    return seconds;
}

Result<int, QString> codeLifetime(const QString& text)
{
    bool ok = false;
    // toInt fails on "5.5", so a fraction is rejected rather than rounded.
    const int seconds = text.trimmed().toInt(&ok);
    if (!ok || seconds < minCodeSeconds || seconds > maxCodeSeconds)
        return Unexpected{PreferenceText::tr("Enter a whole number of seconds from 5 to 3600.")};
    return seconds;
}

Result<quint16, QString> listeningPort(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return quint16{0};
    bool ok = false;
    // Parsing into a uint catches values above 65535 before the cast; "70000" is rejected instead
    // of wrapping to 4464.
    const uint port = trimmed.toUInt(&ok);
    if (!ok || port < 1024 || port > 65535)
        return Unexpected{PreferenceText::tr(
            "Enter a port from 1024 to 65535, or leave it empty for automatic.")};
    return static_cast<quint16>(port);
}

Result<QString, QString> serviceUrl(const QString& text)
{
    const QString trimmed = text.trimmed();
    // StrictMode makes isValid() false for input that tolerant parsing would silently repair.
    const QUrl url(trimmed, QUrl::StrictMode);
    const bool webScheme = url.scheme() == u"https" || url.scheme() == u"http";
    if (!url.isValid() || !webScheme || url.host().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty())
        return Unexpected{
            PreferenceText::tr("Enter an address that starts with https:// and names a host.")};
    QUrl clean = url;
    if (clean.path() == u"/")
        clean.setPath({});
    return clean.toString(QUrl::StripTrailingSlash);
}

Result<QString, QString> webApiKey(const QString& text)
{
    const QString trimmed = text.trimmed();
    // An empty key passes the loop untouched and is returned empty, which turns the relay off.
    for (const QChar c : trimmed) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
        if (!allowed)
            return Unexpected{PreferenceText::tr(
                "A web API key has only letters, digits, '-' and '_'; leave it empty to "
                "turn the relay off.")};
    }
    return trimmed;
}

} // namespace vellumtide::preferences
