#pragma once

#include "model/Error.h"

#include <QString>

namespace vellumtide {

// What the send button says when sending the clipboard failed, worded here from the error's
// domain and code (network failures and the coordinator's own) in the user's language; an
// error of another kind, or with a code not known here, as the error describes itself.
QString sendFailureText(const Error& error);

} // namespace vellumtide
