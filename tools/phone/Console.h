#pragma once

#include <QString>

namespace vellumtide::phone {

// Results go to standard output, one line each; progress and failures to standard error.
void printResult(const QString& line);
void printNote(const QString& line);

} // namespace vellumtide::phone
