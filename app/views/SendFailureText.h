#pragma once

#include "model/Error.h"

#include <QString>

namespace vellumtide {

// What the send button says when sending the clipboard failed: network failures in words
// for a person instead of the network library's, everything else as the error describes
// itself.
QString sendFailureText(const Error& error);

} // namespace vellumtide
