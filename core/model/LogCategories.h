#pragma once

#include <QLoggingCategory>

namespace vellumtide {

// One category per component, so a user can turn each on or off with QT_LOGGING_RULES
// (for example "vellumtide.relay.debug=true"). Lines never carry keys, tokens, codes,
// payload text or image names.
Q_DECLARE_LOGGING_CATEGORY(lcReceiver)
Q_DECLARE_LOGGING_CATEGORY(lcDnsSd)
Q_DECLARE_LOGGING_CATEGORY(lcRelay)
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcCoordinator)
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
Q_DECLARE_LOGGING_CATEGORY(lcClipboard)
Q_DECLARE_LOGGING_CATEGORY(lcOcr)

} // namespace vellumtide
