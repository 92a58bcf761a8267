#include "PushIdGenerator.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace vellumtide::emulator {

namespace {

// 64 characters in ascending ASCII order, so that text order equals numeric order.
constexpr char16_t alphabet[] = u"-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
constexpr int timeCharacters = 8;

} // namespace

QString PushIdGenerator::next()
{
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now <= m_lastTimeMs) {
        now = m_lastTimeMs;
        // Count the random part up by one; it has 72 bits, so it does not run over.
        int i = static_cast<int>(m_lastRandom.size()) - 1;
        for (; i >= 0 && m_lastRandom[static_cast<size_t>(i)] == 63; --i) {
            m_lastRandom[static_cast<size_t>(i)] = 0;
        }
        if (i >= 0) {
            ++m_lastRandom[static_cast<size_t>(i)];
        }
    } else {
        for (int& digit : m_lastRandom) {
            digit = static_cast<int>(QRandomGenerator::global()->bounded(64));
        }
    }
    m_lastTimeMs = now;

    QString key(timeCharacters + static_cast<qsizetype>(m_lastRandom.size()), Qt::Uninitialized);
    qint64 time = now;
    for (int i = timeCharacters - 1; i >= 0; --i) {
        key[i] = QChar(alphabet[time % 64]);
        time /= 64;
    }
    for (size_t i = 0; i < m_lastRandom.size(); ++i) {
        key[timeCharacters + static_cast<qsizetype>(i)] = QChar(alphabet[m_lastRandom[i]]);
    }
    return key;
}

} // namespace vellumtide::emulator
