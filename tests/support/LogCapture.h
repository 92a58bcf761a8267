#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace vellumtide::test {

// Collects the lines logged in one category while it lives, from any thread, and passes
// every line on to the handler that was installed before it. One at a time.
class LogCapture final
{
public:
    explicit LogCapture(const char* category);
    ~LogCapture();
    Q_DISABLE_COPY_MOVE(LogCapture)

    QStringList lines() const;
    // How many lines contain `text`.
    int count(const QString& text) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    const QString m_category;
    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace vellumtide::test
