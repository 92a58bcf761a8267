#pragma once

#include <QByteArray>
#include <QStringView>

namespace vellumtide::emulator {

// Compact JSON writing for the pieces the store serialises itself.
class JsonText final
{
public:
    JsonText() = delete;

    // Appends `text` as a quoted JSON string in UTF-8.
    static void appendString(QByteArray& out, QStringView text);
    // Appends a number the way the database prints it: integers without a fraction.
    static void appendNumber(QByteArray& out, double value);
    static QByteArray quoted(QStringView text);
};

} // namespace vellumtide::emulator
