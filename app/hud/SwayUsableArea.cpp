/*
 * Asks sway over its local socket, in i3 IPC framing, for the workspace list and keeps the
 * rectangles of the visible ones. refresh opens a connection; once connected, the workspaces
 * question is written; readAnswer gathers incoming chunks in m_buffer until the header and the
 * whole payload are there, checks them, parses the JSON, disconnects, and emits changed only when
 * the list differs. within then answers from the stored list without asking again.
 */
#include "hud/SwayUsableArea.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstring>
#include <memory>

namespace vellumtide {

namespace {

// i3's IPC framing, which sway speaks: magic, payload length and type in native byte order.
constexpr char magic[] = "i3-ipc";
// Minus one drops the literal's terminating NUL, so the magic is six bytes and the header
// fourteen.
constexpr qsizetype magicSize = sizeof(magic) - 1;
constexpr qsizetype headerSize = magicSize + 8;
constexpr std::uint32_t getWorkspaces = 1;
// A workspace list is a few KiB; anything far larger is not sway talking.
constexpr std::uint32_t longestAnswer = 4 * 1024 * 1024;

// A question is the magic, a payload length of zero and the type, both in host byte order, with no
// payload after.
QByteArray question(std::uint32_t type)
{
    QByteArray message(magic, magicSize);
    const std::uint32_t fields[2] = {0, type};
    message.append(reinterpret_cast<const char*>(fields), sizeof(fields));
    return message;
}

// Missing keys read as 0, giving an empty rectangle that readAnswer drops.
QRect rectOf(const QJsonObject& rect)
{
    return QRect(rect.value(u"x").toInt(), rect.value(u"y").toInt(), rect.value(u"width").toInt(),
                 rect.value(u"height").toInt());
}

} // namespace

std::unique_ptr<SwayUsableArea> SwayUsableArea::forSession(QObject* parent)
{
    const QString path = qEnvironmentVariable("SWAYSOCK");
    if (path.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<SwayUsableArea>(path, parent);
}

SwayUsableArea::SwayUsableArea(const QString& socketPath, QObject* parent)
    : QObject(parent)
    , m_path(socketPath)
{
    connect(&m_socket, &QLocalSocket::connected, this,
            [this] { m_socket.write(question(getWorkspaces)); });
    connect(&m_socket, &QLocalSocket::readyRead, this, &SwayUsableArea::readAnswer);
}

void SwayUsableArea::refresh()
{
    // Connecting and connected states both return, so only one question is open at a time.
    if (m_socket.state() != QLocalSocket::UnconnectedState) {
        return;
    }
    // Cleared so no bytes from an earlier answer prefix the new one.
    m_buffer.clear();
    m_socket.connectToServer(m_path);
}

void SwayUsableArea::readAnswer()
{
    m_buffer.append(m_socket.readAll());
    // An answer can arrive in several chunks; wait until the header is complete.
    if (m_buffer.size() < headerSize) {
        return;
    }
    std::uint32_t fields[2] = {};
    std::memcpy(fields, m_buffer.constData() + magicSize, sizeof(fields));
    // A wrong magic, a reply of another type or an oversized length aborts; abort returns the
    // socket to unconnected, so a later refresh can ask again.
    if (!m_buffer.startsWith(QByteArray(magic, magicSize)) || fields[1] != getWorkspaces ||
        fields[0] > longestAnswer) {
        m_socket.abort();
        return;
    }
    // For example, a length of 2000 needs 2014 buffered bytes before parsing.
    if (m_buffer.size() < headerSize + qsizetype(fields[0])) {
        return;
    }
    const QJsonDocument answer =
        QJsonDocument::fromJson(m_buffer.mid(headerSize, qsizetype(fields[0])));
    // Each connection carries one question and one answer.
    m_socket.disconnectFromServer();
    QList<QRect> areas;
    for (const QJsonValue& workspace : answer.array()) {
        const QJsonObject object = workspace.toObject();
        const QRect rect = rectOf(object.value(u"rect").toObject());
        if (object.value(u"visible").toBool() && !rect.isEmpty()) {
            areas.append(rect);
        }
    }
    // The comparison is ordered, so the same areas in another order still emit changed.
    if (areas != m_areas) {
        m_areas = areas;
        Q_EMIT changed();
    }
}

std::optional<QRect> SwayUsableArea::within(const QRect& screen) const
{
    // The first area in sway's order that overlaps the screen wins.
    for (const QRect& area : m_areas) {
        const QRect usable = area.intersected(screen);
        if (!usable.isEmpty()) {
            return usable;
        }
    }
    return std::nullopt;
}

} // namespace vellumtide
