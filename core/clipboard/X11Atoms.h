#pragma once

#include "VellumtideCoreExport.h"

#include <xcb/xcb.h>

#include <initializer_list>
#include <string_view>
#include <vector>

namespace vellumtide {

// Atoms by name from an X server.
class VELLUMTIDECORE_EXPORT X11Atoms final
{
public:
    X11Atoms() = delete;

    // One atom for each of `names`, in their order; XCB_ATOM_NONE for any the server did not
    // give. Every name is asked for before the first answer is read: one round trip.
    static std::vector<xcb_atom_t> intern(xcb_connection_t* connection,
                                          std::initializer_list<std::string_view> names);
};

} // namespace vellumtide
