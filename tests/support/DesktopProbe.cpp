#include "support/DesktopProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>

namespace vellumtide::test {

namespace {

constexpr int toolTimeoutMs = 20000;
// Small text reads more reliably when enlarged before recognition.
constexpr int ocrScale = 4;
constexpr int ocrBandHeight = 60;

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(toolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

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

std::optional<QRect> RecognisedLine::find(const QString& phrase) const
{
    const QStringList wanted = phrase.split(u' ', Qt::SkipEmptyParts);
    if (wanted.isEmpty())
        return std::nullopt;
    for (qsizetype first = 0; first + wanted.size() <= words.size(); ++first) {
        bool same = true;
        for (qsizetype i = 0; i < wanted.size() && same; ++i)
            same = words.at(first + i) == wanted.at(i);
        if (same) {
            QRect found;
            for (qsizetype i = 0; i < wanted.size(); ++i)
                found |= wordBoxes.at(first + i);
            return found;
        }
    }
    return std::nullopt;
}

namespace {

// Reads `area` of the screenshot `shot` (pixels of the file); `origin` is where the file's
// top-left corner lies in root coordinates.
QList<RecognisedLine> readBands(const QString& shot, const QRect& area, QPoint origin)
{
    // Recognition on a whole window misses short words in sparse corners; overlapping bands
    // of a few lines each, enlarged and with stretched contrast, read them reliably.
    QTemporaryDir folder;
    const QString band = QDir(folder.path()).filePath(QStringLiteral("band.png"));
    QList<RecognisedLine> lines;
    for (int top = 0; top < area.height(); top += ocrBandHeight / 2) {
        const int height = std::min(ocrBandHeight, area.height() - top);
        run(QStringLiteral("convert"),
            {shot, QStringLiteral("-crop"),
             QStringLiteral("%1x%2+%3+%4")
                 .arg(area.width())
                 .arg(height)
                 .arg(area.x())
                 .arg(area.y() + top),
             QStringLiteral("+repage"), QStringLiteral("-resize"),
             QStringLiteral("%1%").arg(ocrScale * 100), QStringLiteral("-colorspace"),
             QStringLiteral("Gray"), QStringLiteral("-level"), QStringLiteral("40%,90%"), band});
        const QString table =
            run(QStringLiteral("tesseract"), {band, QStringLiteral("-"), QStringLiteral("--psm"),
                                              QStringLiteral("11"), QStringLiteral("tsv")});
        const QPoint bandOrigin = origin + area.topLeft() + QPoint(0, top);
        // level page block paragraph line word left top width height confidence text
        QString currentLine;
        for (const QString& row : table.split(u'\n')) {
            const QStringList cells = row.split(u'\t');
            if (cells.size() != 12 || cells[0] != u"5" || cells[11].trimmed().isEmpty())
                continue;
            const QString lineKey = cells[2] + u'.' + cells[3] + u'.' + cells[4];
            if (lineKey != currentLine || lines.isEmpty()) {
                lines.append(RecognisedLine{});
                currentLine = lineKey;
            }
            const QRect scaled(cells[6].toInt(), cells[7].toInt(), cells[8].toInt(),
                               cells[9].toInt());
            const QRect box(bandOrigin + scaled.topLeft() / ocrScale, scaled.size() / ocrScale);
            RecognisedLine& line = lines.last();
            line.words.append(cells[11].trimmed());
            line.wordBoxes.append(box);
            line.box |= box;
            line.text = line.words.join(u' ');
        }
    }
    return lines;
}

} // namespace

QList<RecognisedLine> recognisedLines(const XWindow& window)
{
    QTemporaryDir folder;
    const QString shot = QDir(folder.path()).filePath(QStringLiteral("shot.png"));
    run(QStringLiteral("import"), {QStringLiteral("-window"), window.id, shot});
    return readBands(shot, QRect(QPoint(0, 0), window.geometry.size()), window.geometry.topLeft());
}

QList<RecognisedLine> recognisedLines(const QRect& area)
{
    QTemporaryDir folder;
    const QString shot = QDir(folder.path()).filePath(QStringLiteral("shot.png"));
    if (!saveScreenshot(shot))
        return {};
    return recognisedLines(shot, area);
}

QList<RecognisedLine> recognisedLines(const QString& screenshot, const QRect& area)
{
    return readBands(screenshot, area, QPoint(0, 0));
}

QString recognisedLine(const QString& screenshot, const QRect& area)
{
    QTemporaryDir folder;
    const QString crop = QDir(folder.path()).filePath(QStringLiteral("line.png"));
    run(QStringLiteral("convert"), {screenshot, QStringLiteral("-crop"),
                                    QStringLiteral("%1x%2+%3+%4")
                                        .arg(area.width())
                                        .arg(area.height())
                                        .arg(area.x())
                                        .arg(area.y()),
                                    QStringLiteral("+repage"), QStringLiteral("-resize"),
                                    QStringLiteral("%1%").arg(ocrScale * 100),
                                    QStringLiteral("-colorspace"), QStringLiteral("Gray"), crop});
    return run(QStringLiteral("tesseract"),
               {crop, QStringLiteral("-"), QStringLiteral("--psm"), QStringLiteral("7")})
        .simplified();
}

std::optional<QPoint> findPhrase(const QList<RecognisedLine>& lines, const QString& phrase)
{
    for (const RecognisedLine& line : lines) {
        if (const auto box = line.find(phrase))
            return box->center();
    }
    return std::nullopt;
}

std::optional<QPoint> findWord(const XWindow& window, const QString& word)
{
    return findPhrase(recognisedLines(window), word);
}

bool saveScreenshot(const QString& path)
{
    QFile::remove(path);
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QFileInfo(path).size() > 0;
}

void closeWithWindowManager(const XWindow& window)
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window.id,
         QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
}

} // namespace vellumtide::test
