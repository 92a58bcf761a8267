#pragma once

#include <QString>
#include <QUuid>

namespace vellumtide {

// A fresh random UUID in lower-case canonical text (36 characters).
inline QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace vellumtide
