#pragma once

#include "VellumtideCoreExport.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace vellumtide {

// Takes a one-time code off the clipboard once it has lain there for a while. Every code
// this process copies (ClipboardService::copySecretText) starts the time anew; when it is
// up and the clipboard is still this process's and holds exactly that code, the clipboard is
// cleared. Whatever was copied since, here or in another program, is left alone. Needs a
// QGuiApplication; lives on its thread.
class VELLUMTIDECORE_EXPORT CodeClipboardExpiry final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds defaultLifetime{45};

    // A lifetime of zero leaves codes on the clipboard.
    explicit CodeClipboardExpiry(std::chrono::milliseconds lifetime = defaultLifetime,
                                 QObject* parent = nullptr);

    std::chrono::milliseconds lifetime() const { return m_lifetime; }
    // A code waiting now gets the new lifetime from now on; zero forgets it.
    void setLifetime(std::chrono::milliseconds lifetime);

    // Whether a code is waiting to be cleared.
    bool isPending() const { return m_timer.isActive(); }

Q_SIGNALS:
    // The time of a code is up and the clipboard was cleared.
    void cleared();
    // The time of a code is up, but the clipboard holds something else now.
    void leftAlone();

private:
    void onClipboardChanged();
    void expire();

    std::chrono::milliseconds m_lifetime;
    QString m_code;
    QTimer m_timer;
};

} // namespace vellumtide
