/*
 * Words the age of a timestamp in coarse steps: under a minute, minutes, hours, the second day,
 * then days. relativeAgeTextLasts gives the seconds left before that wording changes. Both
 * functions measure the same then-to-now seconds against the same thresholds.
 */
#include "views/RelativeAge.h"

#include <QCoreApplication>

namespace vellumtide {

namespace {

constexpr qint64 minute = 60;
constexpr qint64 hour = 60 * minute;
constexpr qint64 day = 24 * hour;

// The context translators find these texts under.
class RelativeAgeText
{
    Q_DECLARE_TR_FUNCTIONS(RelativeAgeText)
};

} // namespace

QString relativeAgeText(const QDateTime& then, const QDateTime& now)
{
    // Negative for a time in the future, which falls into the first branch.
    const qint64 seconds = then.secsTo(now);
    if (seconds < minute) {
        return RelativeAgeText::tr("now");
    }
    if (seconds < hour) {
        // Whole minutes, truncated: 119 s reads "1 min ago".
        return RelativeAgeText::tr("%n min ago", nullptr, static_cast<int>(seconds / minute));
    }
    if (seconds < day) {
        return RelativeAgeText::tr("%n h ago", nullptr, static_cast<int>(seconds / hour));
    }
    if (seconds < 2 * day) {
        return RelativeAgeText::tr("yesterday");
    }
    return RelativeAgeText::tr("%n days ago", nullptr, static_cast<int>(seconds / day));
}

std::chrono::seconds relativeAgeTextLasts(const QDateTime& then, const QDateTime& now)
{
    // The next step of the wording above: a whole minute, hour or day of age.
    const qint64 seconds = then.secsTo(now);
    qint64 left = 0;
    // Example: 3725 s reads "1 h ago" and lasts 3600 − 3725 % 3600 = 3475 s, until the age reaches
    // 7200 s.
    if (seconds < minute)
        left = minute - seconds;
    else if (seconds < hour)
        left = minute - seconds % minute;
    else if (seconds < day)
        left = hour - seconds % hour;
    else if (seconds < 2 * day)
        left = 2 * day - seconds;
    else
        left = day - seconds % day;
    return std::chrono::seconds(left);
}

} // namespace vellumtide
