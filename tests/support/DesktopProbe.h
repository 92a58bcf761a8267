#pragma once

// The X display seen from outside, through xdotool, xwininfo, xprop and ImageMagick, for
// tests that drive a program they do not link. Every call blocks until the tool has
// answered.

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace vellumtide::test {

struct XWindow
{
    QString id;     // as the tools print it, "0x..." or decimal
    QRect geometry; // absolute, in root coordinates
    bool overrideRedirect = false;
};

struct ToolRun
{
    int status = -1; // -1 when the tool did not end by itself in time
    QByteArray output;
};

// Runs a tool to its end, for at most 20 seconds: its exit status and standard output.
ToolRun runTool(const QString& program, const QStringList& arguments);

// The windows of process `pid` that are mapped and viewable.
QList<XWindow> visibleWindowsOf(qint64 pid);

// The window of `pid` embedded in trayer's "panel", when there is one.
std::optional<XWindow> trayIconOf(qint64 pid);

// The root window's size.
QRect screenGeometry();

// Moves the pointer to `point` and clicks the left button there.
void clickAt(QPoint point);

// xprop's line for one property of a window.
QString windowProperty(const QString& id, const QString& property);

// Whether a taskbar would list the window: a managed window that neither asks to be
// skipped nor has a type that taskbars leave out.
bool hasTaskbarEntry(const XWindow& window);

// Saves a screenshot of the whole screen as PNG at `path`; true when it was written.
bool saveScreenshot(const QString& path);

// Sends Escape to the window itself, whoever has the keyboard.
void sendEscape(const XWindow& window);

// Asks the window manager to close the window, as its close button does.
void closeWithWindowManager(const XWindow& window);

} // namespace vellumtide::test
