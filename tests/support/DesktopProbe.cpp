#include "support/DesktopProbe.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace vellumtide::test {

namespace {

constexpr int toolTimeoutMs = 20000;

QString run(const QString& program, const QStringList& arguments)
{
    return QString::fromLocal8Bit(runTool(program, arguments).output);
}

} // namespace

ToolRun runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(toolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {status, process.readAllStandardOutput()};
}

namespace {

std::optional<XWindow> describe(const QString& id)
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const auto number = [&](const QString& label) {
        const QRegularExpression field(QRegularExpression::escape(label) +
                                       QStringLiteral(":\\s+(-?\\d+)"));
        return field.match(info).captured(1).toInt();
    };
    if (!info.contains(u"Map State: IsViewable"))
        return std::nullopt;
    return XWindow{.id = id,
                   .geometry =
                       QRect(number(QStringLiteral("Absolute upper-left X")),
                             number(QStringLiteral("Absolute upper-left Y")),
                             number(QStringLiteral("Width")), number(QStringLiteral("Height"))),
                   .overrideRedirect = info.contains(u"Override Redirect State: yes")};
}

} // namespace

QList<XWindow> visibleWindowsOf(qint64 pid)
{
    QList<XWindow> windows;
    const QString ids =
        run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--pid"), QString::number(pid)});
    for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts)) {
        if (auto window = describe(id.trimmed()))
            windows.append(*window);
    }
    return windows;
}

std::optional<XWindow> trayIconOf(qint64 pid)
{
    const QStringList tree =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
            .split(u'\n');
    static const QRegularExpression idPattern(QStringLiteral("^\\s*(0x[0-9a-f]+)\\s"));
    QStringList embedded;
    qsizetype panelIndent = -1;
    for (const QString& line : tree) {
        const qsizetype leading = line.indexOf(line.trimmed());
        if (panelIndent < 0) {
            if (line.contains(u"\"panel\""))
                panelIndent = leading;
            continue;
        }
        if (line.trimmed().isEmpty() || leading <= panelIndent)
            break;
        const auto match = idPattern.match(line);
        if (match.hasMatch())
            embedded.append(match.captured(1));
    }
    for (const XWindow& window : visibleWindowsOf(pid)) {
        bool ok = false;
        const qulonglong number = window.id.toULongLong(&ok, 0);
        for (const QString& id : std::as_const(embedded)) {
            if (ok && id.toULongLong(nullptr, 16) == number)
                return window;
        }
    }
    return std::nullopt;
}

QRect screenGeometry()
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    const QRegularExpression size(QStringLiteral("Width:\\s+(\\d+)[\\s\\S]*Height:\\s+(\\d+)"));
    const auto match = size.match(info);
    return QRect(0, 0, match.captured(1).toInt(), match.captured(2).toInt());
}

void clickAt(QPoint point)
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
         QStringLiteral("click"), QStringLiteral("1")});
}

QString windowProperty(const QString& id, const QString& property)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, property}).trimmed();
}

bool hasTaskbarEntry(const XWindow& window)
{
    if (window.overrideRedirect)
        return false;
    if (windowProperty(window.id, QStringLiteral("_NET_WM_STATE"))
            .contains(u"_NET_WM_STATE_SKIP_TASKBAR"))
        return false;
    const QString type = windowProperty(window.id, QStringLiteral("_NET_WM_WINDOW_TYPE"));
    for (const char* skipped : {"_DOCK", "_TOOLBAR", "_MENU", "_UTILITY", "_SPLASH", "_TOOLTIP",
                                "_NOTIFICATION", "_POPUP_MENU", "_DROPDOWN_MENU"}) {
        if (type.contains(QLatin1StringView("_NET_WM_WINDOW_TYPE") + QLatin1StringView(skipped) +
                          u','))
            return false;
        if (type.endsWith(QLatin1StringView("_NET_WM_WINDOW_TYPE") + QLatin1StringView(skipped)))
            return false;
    }
    return true;
}

bool saveScreenshot(const QString& path)
{
    QFile::remove(path);
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QFileInfo(path).size() > 0;
}

void sendEscape(const XWindow& window)
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("key"), QStringLiteral("--window"), window.id, QStringLiteral("Escape")});
}

void closeWithWindowManager(const XWindow& window)
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window.id,
         QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
}

} // namespace vellumtide::test
