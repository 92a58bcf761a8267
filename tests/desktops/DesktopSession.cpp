/*
 * Reads the running desktop's state through outside tools: swaymsg JSON under sway, xprop
 * root-window properties otherwise, and grim for screenshots. Each helper calls runTool and reads
 * its status and output. A failure turns into an empty array, an empty optional, a null rectangle
 * or a null image rather than an error. compositorName, taken from the environment, decides which
 * source workArea uses.
 */
#include "DesktopSession.h"

#include "support/DesktopProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace vellumtide::test {

namespace {

QJsonArray swayAnswer(const QString& type)
{
    const ToolRun answer =
        runTool(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), type});
    // A non-zero exit, or JSON that is not an array, gives an empty array, so focusedOne then
    // finds nothing.
    return answer.status == 0 ? QJsonDocument::fromJson(answer.output).array() : QJsonArray();
}

QRect rectOf(const QJsonObject& object)
{
    // Missing keys read as 0, so a malformed entry gives a zero-sized rectangle.
    const QJsonObject rect = object.value(u"rect").toObject();
    return {rect.value(u"x").toInt(), rect.value(u"y").toInt(), rect.value(u"width").toInt(),
            rect.value(u"height").toInt()};
}

std::optional<QJsonObject> focusedOne(const QJsonArray& list)
{
    for (const QJsonValue& each : list) {
        if (each.toObject().value(u"focused").toBool())
            return each.toObject();
    }
    // Also reached on an empty list.
    return std::nullopt;
}

QString rootProperty(const QString& property)
{
    return QString::fromLocal8Bit(
        runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), property}).output);
}

std::optional<QRect> x11WorkArea()
{
    const QString line = rootProperty(QStringLiteral("_NET_WORKAREA"));
    static const QRegularExpression numbers(
        QStringLiteral("=\\s*(-?\\d+),\\s*(-?\\d+),\\s*(\\d+),\\s*(\\d+)"));
    const auto match = numbers.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return QRect(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                 match.captured(4).toInt());
}

} // namespace

QString compositorName()
{
    return qEnvironmentVariable("VELLUMTIDE_COMPOSITOR");
}

QRect workArea()
{
    if (compositorName() == u"sway") {
        if (const auto workspace = focusedOne(swayAnswer(QStringLiteral("get_workspaces"))))
            return rectOf(*workspace);
        // Under sway, no focused workspace gives a null rectangle, never the screen geometry.
        return {};
    }
    return x11WorkArea().value_or(screenGeometry());
}

bool terminalHasKeyboard()
{
    const QString probe = qEnvironmentVariable("VELLUMTIDE_TERMINAL_FOCUSED");
    // The probe is a command named by the environment; when it is unset the answer is false and
    // nothing runs.
    return !probe.isEmpty() && runTool(probe, {}).status == 0;
}

std::optional<qulonglong> activeX11Window()
{
    const QString line = rootProperty(QStringLiteral("_NET_ACTIVE_WINDOW"));
    // Takes the hexadecimal id that xprop prints after '#'.
    static const QRegularExpression id(QStringLiteral("#\\s*(0x[0-9a-fA-F]+)"));
    const auto match = id.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toULongLong(nullptr, 16);
}

std::optional<QRect> swayBar()
{
    const auto output = focusedOne(swayAnswer(QStringLiteral("get_outputs")));
    const auto workspace = focusedOne(swayAnswer(QStringLiteral("get_workspaces")));
    if (!output || !workspace)
        return std::nullopt;
    const QRect screen = rectOf(*output);
    const QRect free = rectOf(*workspace);
    // With an output of 0,0 1920x1080 (bottom 1079) and a workspace of 0,0 1920x1050 (bottom
    // 1049), the bar starts at y 1050 and is 30 high. A workspace starting at y 30 gives a bar of
    // 0,0 1920x30.
    if (free.bottom() < screen.bottom())
        return QRect(screen.left(), free.bottom() + 1, screen.width(),
                     screen.bottom() - free.bottom());
    if (free.top() > screen.top())
        return QRect(screen.left(), screen.top(), screen.width(), free.top() - screen.top());
    return std::nullopt;
}

QImage grimShot(const QRect& area)
{
    // The folder and the shot are deleted when this function returns, so the image is loaded
    // before that.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("shot.png"));
    // grim's geometry form is "x,y wxh", e.g. "0,1050 1920x30".
    const QString geometry = QStringLiteral("%1,%2 %3x%4")
                                 .arg(area.x())
                                 .arg(area.y())
                                 .arg(area.width())
                                 .arg(area.height());
    if (runTool(QStringLiteral("grim"), {QStringLiteral("-g"), geometry, path}).status != 0)
        return {};
    return QImage(path);
}

} // namespace vellumtide::test
