#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace vellumtide {

// Enumerations whose only outside form is a fixed text ("raw value") specialise this
// with `cases` (declaration order) and `raw` (the matching texts, ASCII).
template <typename Enum>
struct RawValueTable;

template <typename Enum>
constexpr auto allCases()
{
    return RawValueTable<Enum>::cases;
}

template <typename Enum>
QString rawValue(Enum value)
{
    const auto& table = RawValueTable<Enum>::raw;
    return QString::fromLatin1(table[static_cast<std::size_t>(value)]);
}

// Exact match: no case folding, no trimming.
template <typename Enum>
std::optional<Enum> fromRawValue(std::string_view utf8)
{
    const auto& raw = RawValueTable<Enum>::raw;
    const auto it = std::find(raw.begin(), raw.end(), utf8);
    if (it == raw.end())
        return std::nullopt;
    return RawValueTable<Enum>::cases[static_cast<std::size_t>(it - raw.begin())];
}

template <typename Enum>
std::optional<Enum> fromRawValue(QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    return fromRawValue<Enum>(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace vellumtide
