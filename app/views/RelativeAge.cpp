#include "views/RelativeAge.h"

#include <QCoreApplication>

namespace vellumtide {

namespace {

constexpr qint64 minute = 60;
constexpr qint64 hour = 60 * minute;
constexpr qint64 day = 24 * hour;

QString translated(const char* text, qint64 count)
{
    return QCoreApplication::translate("RelativeAge", text, nullptr, int(count));
}

} // namespace

QString relativeAgeText(const QDateTime& then, const QDateTime& now)
{
    const qint64 seconds = then.secsTo(now);
    if (seconds < minute) {
        return translated("now", 0);
    }
    if (seconds < hour) {
        return translated("%n min ago", seconds / minute);
    }
    if (seconds < day) {
        return translated("%n h ago", seconds / hour);
    }
    if (seconds < 2 * day) {
        return translated("yesterday", 1);
    }
    return translated("%n days ago", seconds / day);
}

} // namespace vellumtide
