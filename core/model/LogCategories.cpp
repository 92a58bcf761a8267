#include "model/LogCategories.h"

namespace vellumtide {

Q_LOGGING_CATEGORY(lcReceiver, "vellumtide.receiver", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDnsSd, "vellumtide.dnssd", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRelay, "vellumtide.relay", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAuth, "vellumtide.auth", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCoordinator, "vellumtide.coordinator", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorage, "vellumtide.storage", QtInfoMsg)
Q_LOGGING_CATEGORY(lcClipboard, "vellumtide.clipboard", QtInfoMsg)
Q_LOGGING_CATEGORY(lcOcr, "vellumtide.ocr", QtInfoMsg)

} // namespace vellumtide
