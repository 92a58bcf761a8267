/*
 * Turns names into atoms through XCB cookies: the first loop only queues intern requests, and the
 * second waits on each cookie in turn, so the result lines up index by index with the names.
 */
#include "clipboard/X11Atoms.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vellumtide {

std::vector<xcb_atom_t> X11Atoms::intern(xcb_connection_t* connection,
                                         std::initializer_list<std::string_view> names)
{
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const std::string_view name : names) {
        cookies.push_back(
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()));
    }
    struct FreeReply
    {
        void operator()(xcb_intern_atom_reply_t* reply) const { std::free(reply); }
    };
    std::vector<xcb_atom_t> atoms;
    atoms.reserve(cookies.size());
    for (const xcb_intern_atom_cookie_t cookie : cookies) {
        // XCB allocates each reply with malloc, so FreeReply releases it with std::free when the
        // scope ends; a null reply, as on an error, becomes XCB_ATOM_NONE.
        const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr));
        atoms.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    return atoms;
}

} // namespace vellumtide
