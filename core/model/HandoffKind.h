#pragma once

#include "model/RawValue.h"

namespace vellumtide {

// What a payload is. Its raw value is its only form on the wire.
enum class HandoffKind { screenshot, photo, link, text, otp, ping, pong };

template <>
struct RawValueTable<HandoffKind>
{
    static constexpr std::array cases{HandoffKind::screenshot, HandoffKind::photo,
                                      HandoffKind::link,       HandoffKind::text,
                                      HandoffKind::otp,        HandoffKind::ping,
                                      HandoffKind::pong};
    static constexpr std::array<std::string_view, 7> raw{"screenshot", "photo", "link", "text",
                                                         "otp",        "ping",  "pong"};
};

// Image kinds become items with a cached file.
constexpr bool isImageKind(HandoffKind kind)
{
    return kind == HandoffKind::screenshot || kind == HandoffKind::photo;
}

// Text kinds become items with their text.
constexpr bool isTextKind(HandoffKind kind)
{
    return kind == HandoffKind::link || kind == HandoffKind::text || kind == HandoffKind::otp;
}

} // namespace vellumtide
