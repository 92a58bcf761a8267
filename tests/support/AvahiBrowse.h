#pragma once

// The "_vellumtide._tcp" services that avahi-daemon resolves, read with avahi-browse.

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace vellumtide::test {

struct Advertisement
{
    QString name;
    quint16 port = 0;
    QMap<QString, QString> txt;
};

// Every resolved service right now; nothing when the browser stalled (a resolver can stall
// on a record that is going away, so callers ask again).
std::optional<QList<Advertisement>> browseVellumtideServices();

// The services whose instance name starts with `prefix`, or a list that matches no
// expectation when the browser stalled, so that polling callers simply ask again.
QList<Advertisement> browseNamed(const QString& prefix);

} // namespace vellumtide::test
