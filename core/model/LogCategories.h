#pragma once

#include "VellumtideCoreExport.h"

#include <QLoggingCategory>

namespace vellumtide {

// One category per component, so a user can turn each on or off with QT_LOGGING_RULES
// (for example "vellumtide.relay.debug=true"). Lines never carry keys, tokens, codes,
// payload text or image names.
VELLUMTIDECORE_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcReceiver)
VELLUMTIDECORE_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcDnsSd)
VELLUMTIDECORE_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcRelay)
VELLUMTIDECORE_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAuth)
VELLUMTIDECORE_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCoordinator)
VELLUMTIDECORE_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcStorage)
VELLUMTIDECORE_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcClipboard)
VELLUMTIDECORE_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcOcr)

} // namespace vellumtide
