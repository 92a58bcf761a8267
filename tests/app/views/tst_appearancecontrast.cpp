// Every text of every screen, grabbed as drawn, against the surface it is drawn on, under
// several desktop palettes in the light and the dark appearance. The palette the program
// starts with is the desktop's own: Qt's default here, or a KDE colour scheme when the test
// is run with VELLUMTIDE_CONTRAST_KDE_SCHEME (then read from a kdeglobals file by Qt's KDE
// platform theme, as on a Plasma desktop).

#include "coordination/HandoffCoordinator.h"
#include "hud/CornerHUDView.h"
#include "hud/TransferCardView.h"
#include "state/CoordinatorState.h"
#include "support/ColourMatch.h"
#include "support/PhoneEnvelope.h"
#include "support/ScopedPalette.h"
#include "views/Badge.h"
#include "views/MenuBarPopoverView.h"
#include "views/PlainButton.h"
#include "views/StatusPill.h"
#include "views/StudioTheme.h"
#include "views/ToggleSwitch.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace vellumtide;
using test::ScopedPalette;

namespace {

using test::contrastRatio;

// The surface is the colour most pixels of the text's box have; the text's strongest
// pixel is the one that stands out most from it (glyph edges are blended, stems are not).
double textContrast(const QImage& image, const QRect& box)
{
    // Alpha is forced to opaque so pixels that differ only in alpha count as one colour.
    QHash<QRgb, int> counts;
    // The box is clipped to the image, so a box running past the window's edge reads only pixels
    // that exist.
    const QRect area = box.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[image.pixel(x, y) | 0xFF000000u];
        }
    }
    // The most frequent colour wins; on a tie the one met first in hash order stays.
    QRgb surface = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            surface = it.key();
        }
    }
    // Starting at 1:1, the lowest ratio there is, an empty box or a box of one colour gives 1.0
    // and fails every threshold.
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        best = std::max(best, contrastRatio(it.key(), surface));
    }
    return best;
}

// One text to check: the name used in messages and its box in the top widget's coordinates.
struct TextPiece
{
    QString name;
    QRect box;
    // 24 pixels, or 19 pixels bold: WCAG's large text, which needs 3:1 instead of 4.5:1.
    bool large = false;
    // Drawn in one of the theme's fixed brand colours rather than the appearance's text
    // colours (white on teal buttons, coloured badges, teal links).
    bool brand = false;
};

// A font set in points has pixelSize -1 and so never counts as large; 20 px counts only when bold,
// 24 px always.
bool isLarge(const QFont& font)
{
    const int size = font.pixelSize();
    return size >= 24 || (size >= 19 && font.weight() >= QFont::Bold);
}

QRect boxIn(const QWidget& top, const QWidget& widget, const QRect& local)
{
    // The local box is shifted by the widget's origin in top's coordinates, so it matches the
    // pixels of the grab of top.
    return local.translated(widget.mapTo(&top, QPoint(0, 0)));
}

// Each text on `top` that is shown, with the box it is drawn in.
QList<TextPiece> textPieces(const QWidget& top)
{
    QList<TextPiece> pieces;
    // findChildren searches at every depth, and isVisibleTo skips widgets hidden with respect to
    // top even when top itself is not yet shown.
    for (const QWidget* widget : top.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&top)) {
            continue;
        }
        // The object name when set, else the class name, so failures still say what was measured.
        const QString name = widget->objectName().isEmpty()
                                 ? QString::fromLatin1(widget->metaObject()->className())
                                 : widget->objectName();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty()) {
                continue;
            }
            pieces.append({name, boxIn(top, *label, label->rect()), isLarge(label->font()), false});
        } else if (const auto* button = qobject_cast<const PlainButton*>(widget)) {
            if (button->text().isEmpty()) {
                continue;
            }
            const PlainButtonStyle& style = button->buttonStyle();
            // The padding is removed, so the box covers the text area rather than the button's
            // edges.
            const QRect inside = button->rect().marginsRemoved(style.padding);
            // Teal text, or white on a teal button: the brand's own colours.
            const bool brand = style.background.has_value() ||
                               (style.foreground && *style.foreground != QColor(Qt::white));
            pieces.append({name, boxIn(top, *button, inside), isLarge(style.font), brand});
        } else if (const auto* toggle = qobject_cast<const ToggleSwitch*>(widget)) {
            // The text box starts at the left edge and leaves out the track and the gap before it,
            // so the track's colour is not taken for text.
            const QRect text(
                0, 0, toggle->width() - ToggleSwitch::trackWidth - ToggleSwitch::labelSpacing,
                toggle->height());
            pieces.append({name, boxIn(top, *toggle, text), false, false});
        } else if (qobject_cast<const Badge*>(widget)) {
            // A one- or two-pixel inset keeps the badge's edge out of the box, and badges count as
            // brand.
            pieces.append(
                {name, boxIn(top, *widget, widget->rect().adjusted(2, 1, -2, -1)), false, true});
        } else if (qobject_cast<const StatusPill*>(widget)) {
            // The box leaves out 20 pixels on the left and a few on the other sides, so what is
            // drawn there is not measured with the text.
            pieces.append(
                {name, boxIn(top, *widget, widget->rect().adjusted(20, 3, -6, -3)), false, false});
        } else if (widget->inherits("vellumtide::ClampedTextLabel")) {
            pieces.append({name, boxIn(top, *widget, widget->rect()), false, false});
        }
    }
    return pieces;
}

// The palettes a desktop may hand the program, beside the one it started with.
QPalette gtkLike(bool dark)
{
    // Adwaita's colours, set the way a GTK platform theme fills the roles it knows; the
    // dimmed roles are left to what Qt derives.
    const QColor window = dark ? QColor(0x35, 0x35, 0x35) : QColor(0xF6, 0xF5, 0xF4);
    const QColor text = dark ? QColor(0xEE, 0xEE, 0xEC) : QColor(0x2E, 0x34, 0x36);
    // Both the button and the window colour are the window colour; Qt derives the other roles from
    // them before the roles below are set.
    QPalette palette(window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Base, dark ? QColor(0x2D, 0x2D, 0x2D) : QColor(Qt::white));
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xE4));
    return palette;
}

// The four colours of a scheme, used both to write kdeglobals and to check the palette Qt reads
// back from it.
struct KdeScheme
{
    QColor window;
    QColor windowText;
    QColor view;
    QColor button;
};

KdeScheme breeze(bool dark)
{
    if (dark) {
        return {QColor(32, 35, 38), QColor(252, 252, 252), QColor(27, 30, 32), QColor(49, 54, 59)};
    }
    return {QColor(239, 240, 241), QColor(35, 38, 39), QColor(252, 252, 252),
            QColor(239, 240, 241)};
}

// "r,g,b" in decimal, the form kdeglobals uses: QColor(32, 35, 38) gives "32,35,38".
QByteArray rgb(const QColor& colour)
{
    return QByteArray::number(colour.red()) + ',' + QByteArray::number(colour.green()) + ',' +
           QByteArray::number(colour.blue());
}

// A Plasma-style kdeglobals with the scheme's colours; its groups are the ones Qt's KDE
// theme reads.
QByteArray kdeglobals(const KdeScheme& scheme)
{
    QByteArray file;
    // Writes one [Colors:name] group: the alternate background is 5% darker than the normal one
    // and the inactive text is darker(140).
    const auto group = [&](const char* name, const QColor& background, const QColor& text) {
        file += QByteArray("[Colors:") + name + "]\n";
        file += "BackgroundNormal=" + rgb(background) + "\n";
        file += "BackgroundAlternate=" + rgb(background.darker(105)) + "\n";
        file += "ForegroundNormal=" + rgb(text) + "\n";
        file += "ForegroundInactive=" + rgb(text.darker(140)) + "\n";
        file += "DecorationFocus=61,174,233\n\n";
    };
    group("Window", scheme.window, scheme.windowText);
    group("View", scheme.view, scheme.windowText);
    group("Button", scheme.button, scheme.windowText);
    // The selection colours are the same in both Breeze variants.
    group("Selection", QColor(61, 174, 233), QColor(252, 252, 252));
    group("Tooltip", scheme.window, scheme.windowText);
    return file;
}

QString kdeSchemeName()
{
    // Empty means the run with Qt's default and the GTK-like palettes; "dark" picks dark Breeze
    // and any other value light Breeze.
    return qEnvironmentVariable("VELLUMTIDE_CONTRAST_KDE_SCHEME");
}

QImage pngOf(QSize size, const QColor& colour)
{
    // A single-colour image, saved at 521 so the screenshot and photo cards have a file to show.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestAppearanceContrast : public QObject
{
    Q_OBJECT

private:
    // The folder holds the image and the coordinator's data for all rows of the test.
    QTemporaryDir m_folder;
    std::unique_ptr<HandoffCoordinator> m_coordinator;
    std::unique_ptr<CoordinatorState> m_state;
    QString m_imagePath;
    // One line per row, printed by cleanupTestCase after every row has run.
    QStringList m_summary;

    using Screen = std::function<std::unique_ptr<QWidget>()>;

    std::unique_ptr<QWidget> popover(bool withHistory, bool pairingPage)
    {
        // Three items are delivered only when the history is empty, so later rows reuse them
        // instead of adding more.
        if (withHistory && m_coordinator->recentItems().isEmpty()) {
            const PairingConfig& config = *m_coordinator->config();
            const auto deliver = [&](HandoffKind kind, QByteArray plaintext) {
                (void)m_coordinator->handleIncoming(
                    test::sealFor(config, {.kind = kind, .plaintext = std::move(plaintext)}),
                    TransportChannel::localWifi);
            };
            deliver(HandoffKind::text, "A note from the phone");
            deliver(HandoffKind::link, "https://tide.example/page");
            (void)m_coordinator->handleIncoming(
                test::sealFor(config, {.kind = HandoffKind::otp, .plaintext = "482913"}),
                TransportChannel::cloudRelay);
        }
        // Without history, items are removed from the front until none is left.
        while (!withHistory && !m_coordinator->recentItems().isEmpty()) {
            m_coordinator->removeItem(m_coordinator->recentItems().first());
        }
        auto view = std::make_unique<MenuBarPopoverView>(*m_state);
        if (pairingPage) {
            view->showPairingPage();
        }
        return view;
    }

    // Cards get a fixed id and the current time; only kind, text, file and channel vary between
    // them.
    static HandoffItem item(HandoffKind kind, std::optional<QString> text,
                            std::optional<QString> file, TransportChannel channel)
    {
        HandoffItem made;
        made.id = u"contrast-item"_qs;
        made.kind = kind;
        made.createdAt = QDateTime::currentDateTimeUtc();
        made.channel = channel;
        made.text = std::move(text);
        made.localFilePath = std::move(file);
        return made;
    }

    static std::unique_ptr<QWidget> card(HandoffItem shown)
    {
        auto view = std::make_unique<CornerHUDView>(
            std::move(shown), [] {}, [](bool) {});
        view->setWindowFlag(Qt::FramelessWindowHint);
        return view;
    }

    // Rebuilt on each call; a row stores only the index into this list, so the order must stay the
    // same between the data function and the test.
    QList<QPair<QString, Screen>> screens()
    {
        const auto local = TransportChannel::localWifi;
        const auto relay = TransportChannel::cloudRelay;
        return {
            {u"popover, empty history"_qs, [this] { return popover(false, false); }},
            {u"popover with history"_qs, [this] { return popover(true, false); }},
            {u"pairing page"_qs, [this] { return popover(false, true); }},
            {u"card: code"_qs,
             [=] { return card(item(HandoffKind::otp, u"482913"_qs, std::nullopt, relay)); }},
            {u"card: link"_qs,
             [=] {
                 return card(
                     item(HandoffKind::link, u"https://tide.example/a"_qs, std::nullopt, local));
             }},
            {u"card: text"_qs,
             [=] { return card(item(HandoffKind::text, u"Hello there"_qs, std::nullopt, local)); }},
            {u"card: screenshot"_qs,
             [=, this] {
                 return card(item(HandoffKind::screenshot, std::nullopt, m_imagePath, local));
             }},
            {u"card: photo"_qs,
             [=, this] {
                 return card(item(HandoffKind::photo, std::nullopt, m_imagePath, relay));
             }},
            {u"card: receiving"_qs,
             [] {
                 // A transfer of 40,000,000 bytes with 12,000,000 received, 30% of the way.
                 auto view = std::make_unique<TransferCardView>(
                     40'000'000, TransportChannel::localWifi, [] {}, [](bool) {});
                 view->setReceivedBytes(12'000'000);
                 return std::unique_ptr<QWidget>(std::move(view));
             }},
        };
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // With a KDE scheme, the test first checks that the window and text colours really came
        // from the kdeglobals written in main.
        if (!kdeSchemeName().isEmpty()) {
            // Proof that the desktop's palette is the scheme's, not Qt's default.
            const KdeScheme scheme = breeze(kdeSchemeName() == u"dark");
            QCOMPARE(QApplication::palette().color(QPalette::Window), scheme.window);
            QCOMPARE(QApplication::palette().color(QPalette::WindowText), scheme.windowText);
        }
        m_imagePath = m_folder.filePath(u"shot.png"_qs);
        QVERIFY(pngOf(QSize(120, 90), QColor(0x3A, 0x6E, 0xA5)).save(m_imagePath));
        // No relay: nothing here leaves the machine. Copies stay off the shared clipboard.
        m_coordinator = std::make_unique<HandoffCoordinator>(
            PairingStore(m_folder.filePath(u"data"_qs)),
            CacheManager(m_folder.filePath(u"cache"_qs)), QString(), QString());
        // Auto-copy is switched off before any item is delivered in popover.
        m_coordinator->setAutoCopyToClipboard(false);
        m_state = std::make_unique<CoordinatorState>(*m_coordinator);
        QVERIFY(m_coordinator->config());
    }

    void everyTextReadable_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<int>("screen");

        // A source without a palette keeps the one the application started with: value_or at 550
        // puts it into the row. That makes 27 rows by default (3 sources, 9 screens) and 9 with a
        // KDE scheme.
        QList<QPair<QString, std::optional<QPalette>>> sources;
        if (kdeSchemeName().isEmpty()) {
            sources.append({u"Qt default"_qs, std::nullopt});
            sources.append({u"GTK-like light"_qs, gtkLike(false)});
            sources.append({u"GTK-like dark"_qs, gtkLike(true)});
        } else {
            sources.append({u"KDE Breeze "_qs + kdeSchemeName(), std::nullopt});
        }
        const auto all = screens();
        for (const auto& [source, palette] : sources) {
            for (int i = 0; i < all.size(); ++i) {
                const QByteArray row = (source + u", "_qs + all[i].first).toUtf8();
                QTest::newRow(row.constData())
                    << source << palette.value_or(QApplication::palette()) << i;
            }
        }
    }

    void everyTextReadable()
    {
        QFETCH(QString, source);
        QFETCH(QPalette, palette);
        QFETCH(int, screen);

        // The row's palette is set through ScopedPalette before the window is built, so the window
        // is made under it.
        const ScopedPalette desktop(palette);
        const auto [screenName, make] = screens().at(screen);
        std::unique_ptr<QWidget> window = make();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The window is drawn into an image, and every box from textPieces is measured in that
        // image.
        const QImage image = window->grab().toImage();
        // The appearance is worked out from the row's palette and only labels the messages.
        const QString appearance =
            StudioTheme::colorScheme(palette) == ColorScheme::dark ? u"dark"_qs : u"light"_qs;

        const QList<TextPiece> pieces = textPieces(*window);
        // At least two texts are required, so a screen whose widgets are not recognised fails
        // rather than passing with nothing measured.
        QVERIFY2(pieces.size() >= 2, "too few texts found to check");
        QStringList measured;
        for (const TextPiece& piece : pieces) {
            const double ratio = textContrast(image, piece.box);
            measured.append(u"%1 %2"_qs.arg(piece.name).arg(ratio, 0, 'f', 1));
            // Brand colours do not depend on the desktop; they must still stand out.
            const double needed = piece.brand ? 2.5 : piece.large ? 3.0 : 4.5;
            QVERIFY2(ratio >= needed, qPrintable(u"%1 (%2 appearance): %3 has %4:1, needs %5:1"_qs
                                                     .arg(source, appearance, piece.name)
                                                     .arg(ratio, 0, 'f', 2)
                                                     .arg(needed)));
        }
        m_summary.append(
            u"%1 | %2 | %3 | %4"_qs.arg(source, appearance, screenName, measured.join(u", "_qs)));
    }

    // The table of all measured ratios is printed once, after the last row.
    void cleanupTestCase()
    {
        for (const QString& line : std::as_const(m_summary)) {
            qInfo().noquote() << line;
        }
    }
};

int main(int argc, char** argv)
{
    // Qt's KDE theme reads the desktop's colours once, when the application starts.
    QTemporaryDir config;
    const QString scheme = kdeSchemeName();
    if (!scheme.isEmpty()) {
        QFile file(config.filePath(u"kdeglobals"_qs));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(kdeglobals(breeze(scheme == u"dark"))) < 0) {
            qFatal("cannot write kdeglobals");
        }
        file.close();
        // XDG_CONFIG_HOME points at the temporary folder, so the written kdeglobals is the one
        // read; the desktop is declared KDE and any forced platform theme is cleared so Qt picks
        // its KDE theme. This must come before QApplication exists, and the folder lives until
        // qExec returns.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        qputenv("KDE_SESSION_VERSION", "5");
        qunsetenv("QT_QPA_PLATFORMTHEME");
    }
    QApplication app(argc, argv);
    TestAppearanceContrast test;
    // Records this file's source path so QTest can find test data next to it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appearancecontrast.moc"
