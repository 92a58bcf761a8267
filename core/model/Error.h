#pragma once

#include <QString>

namespace vellumtide {

// A failure reported to a caller: where it comes from, a code within that domain,
// and the text a user may be shown.
struct Error
{
    QString domain;
    int code = 0;
    QString description;

    friend bool operator==(const Error&, const Error&) = default;
};

namespace errordomain {
// Failures of the coordinator itself.
inline const QString vellumtide = QStringLiteral("Vellumtide");
// Failures of HTTP exchanges, with the codes the phone side also uses.
inline const QString url = QStringLiteral("NSURLErrorDomain");
// Failures of the file system, with errno as the code.
inline const QString file = QStringLiteral("File");
// Failures of operating-system calls, with errno as the code.
inline const QString posix = QStringLiteral("POSIX");
// Failures of sealing and opening payloads.
inline const QString crypto = QStringLiteral("CryptoBox");
} // namespace errordomain

} // namespace vellumtide
