#pragma once

#include <QString>

#include <array>

namespace vellumtide::emulator {

// Keys for POST (push) writes in the database's format: 20 characters, the first 8
// encoding the time in milliseconds and the rest random, so that keys sort in the order
// they were made. Within one millisecond, and if the clock steps back, the random part
// is counted up instead, which keeps the order strict.
class PushIdGenerator final
{
public:
    QString next();

private:
    qint64 m_lastTimeMs = -1;
    std::array<int, 12> m_lastRandom{};
};

} // namespace vellumtide::emulator
