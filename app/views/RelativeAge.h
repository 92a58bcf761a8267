#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>

namespace vellumtide {

// How long ago `then` was, seen at `now`, in the short style of a history list: "now",
// "2 min ago", "3 h ago", "yesterday", "4 days ago". A time in the future reads "now".
QString relativeAgeText(const QDateTime& then, const QDateTime& now);

// How long relativeAgeText(then, now) stays the same as the clock goes on from `now`.
std::chrono::seconds relativeAgeTextLasts(const QDateTime& then, const QDateTime& now);

} // namespace vellumtide
