#pragma once

// The boundary between the library and its text reader. The reader is a module of its own,
// loaded on the first recognition: Tesseract and the fifty-odd libraries it brings cost
// several MiB of memory in a program that may never read a picture. Both sides are built
// together, so the entry point may speak C++.

#include <QImage>
#include <QString>

namespace vellumtide::textreader {

enum class Status : int
{
    read,              // `text` holds the recognised lines
    engineUnavailable, // Tesseract or its English data is missing
    failed,
};

// Reads an upright RGB32 image: its lines in reading order, joined by "\n", into `text`.
// Any thread; each thread keeps an engine of its own.
using ReadFunction = Status (*)(const QImage& image, QString& text);

inline constexpr char readFunctionName[] = "vellumtide_read_text";
// Where the module lies, from the folder of the library that loads it.
inline constexpr char moduleRelativePath[] = "vellumtide/libVellumtideTextReader.so";

} // namespace vellumtide::textreader
