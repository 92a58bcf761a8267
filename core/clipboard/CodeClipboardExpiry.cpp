#include "clipboard/CodeClipboardExpiry.h"

#include "clipboard/ClipboardService.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vellumtide {

CodeClipboardExpiry::CodeClipboardExpiry(std::chrono::milliseconds lifetime, QObject* parent)
    : QObject(parent)
    , m_lifetime(lifetime)
{
    m_timer.setSingleShot(true);
    // A code's minute or so needs no precision, and a coarse timer wakes the process less.
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CodeClipboardExpiry::expire);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            &CodeClipboardExpiry::onClipboardChanged);
}

void CodeClipboardExpiry::setLifetime(std::chrono::milliseconds lifetime)
{
    m_lifetime = lifetime;
    if (!m_timer.isActive())
        return;
    if (m_lifetime.count() <= 0)
        m_timer.stop();
    else
        m_timer.start(m_lifetime);
}

void CodeClipboardExpiry::onClipboardChanged()
{
    // Only this process's own copies are looked at: reading another program's clipboard
    // would wait for its answer. What another program copied is caught when the time is up.
    const auto code = ClipboardService::ownSecretText();
    if (!code)
        return;
    m_code = *code;
    if (m_lifetime.count() > 0)
        m_timer.start(m_lifetime);
}

void CodeClipboardExpiry::expire()
{
    const auto current = ClipboardService::ownSecretText();
    if (current && *current == m_code) {
        ClipboardService::clear();
        m_code.clear();
        Q_EMIT cleared();
        return;
    }
    m_code.clear();
    Q_EMIT leftAlone();
}

} // namespace vellumtide
