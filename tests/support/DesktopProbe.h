#pragma once

// The X display seen from outside, through xdotool, xwininfo, xprop, ImageMagick and
// tesseract, for tests that drive a program they do not link. Every call blocks until the
// tool has answered.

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

// One line of text as recognition reads it in a screenshot: its words, and the boxes of the
// line and of each word in root coordinates.
struct RecognisedLine
{
    QString text; // the words joined by single blanks
    QRect box;
    QStringList words;
    QList<QRect> wordBoxes;

    // The box of the first run of words that reads `phrase` (words separated by blanks).
    std::optional<QRect> find(const QString& phrase) const;
};

// The lines recognised in a screenshot of the window, top to bottom. The window is read in
// overlapping bands, so a line may be reported twice.
QList<RecognisedLine> recognisedLines(const XWindow& window);

// The lines recognised in `area` (root coordinates) of a screenshot of the whole screen:
// one taken now, or the one saved at `screenshot`.
QList<RecognisedLine> recognisedLines(const QRect& area);
QList<RecognisedLine> recognisedLines(const QString& screenshot, const QRect& area);

// The one line of text in `area` (root coordinates) of the screenshot saved at `screenshot`,
// such as a button's label; recognition reads a tight crop as one line.
QString recognisedLine(const QString& screenshot, const QRect& area);

// The centre of the first occurrence of `phrase` in `lines`.
std::optional<QPoint> findPhrase(const QList<RecognisedLine>& lines, const QString& phrase);

// The centre, in root coordinates, of `word` as text recognition reads it in a screenshot of
// the window.
std::optional<QPoint> findWord(const XWindow& window, const QString& word);

// Saves a screenshot of the whole screen as PNG at `path`; true when it was written.
bool saveScreenshot(const QString& path);

// Asks the window manager to close the window, as its close button does.
void closeWithWindowManager(const XWindow& window);

} // namespace vellumtide::test
