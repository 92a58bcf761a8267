/*
 * Writes one UTF-8 line per call, results to stdout and notes to stderr. Each line is flushed at
 * once, so output from the two streams appears in the order it was written.
 */
#include "Console.h"

#include <QByteArray>

#include <cstdio>

namespace vellumtide::phone {

namespace {

void writeLine(std::FILE* stream, const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

void printResult(const QString& line)
{
    writeLine(stdout, line);
}

void printNote(const QString& line)
{
    writeLine(stderr, line);
}

} // namespace vellumtide::phone
