#include "support/LogCapture.h"

#include <atomic>

namespace vellumtide::test {

namespace {

// A message handler is a plain function; it finds the capture through this.
std::atomic<LogCapture*> active{nullptr};

} // namespace

LogCapture::LogCapture(const char* category)
    : m_category(QString::fromLatin1(category))
{
    LogCapture* none = nullptr;
    if (!active.compare_exchange_strong(none, this))
        qFatal("only one LogCapture at a time");
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    active.store(nullptr);
}

QStringList LogCapture::lines() const
{
    const QMutexLocker lock(&m_mutex);
    return m_lines;
}

int LogCapture::count(const QString& text) const
{
    const QMutexLocker lock(&m_mutex);
    return static_cast<int>(
        std::count_if(m_lines.cbegin(), m_lines.cend(),
                      [&text](const QString& line) { return line.contains(text); }));
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    LogCapture* capture = active.load();
    if (!capture)
        return;
    if (context.category && capture->m_category == QLatin1StringView(context.category)) {
        const QMutexLocker lock(&capture->m_mutex);
        capture->m_lines.append(text);
    }
    if (capture->m_previous)
        capture->m_previous(type, context, text);
}

} // namespace vellumtide::test
