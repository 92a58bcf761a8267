// The arrival card: what it says for each kind of item, its buttons, the text-recognition
// flow against real Tesseract and the X clipboard, "Open Link" through xdg-open, and the
// pointer's enter and leave.

#include "hud/CardThumbnail.h"
#include "hud/ClampedTextLabel.h"
#include "hud/CornerHUDView.h"
#include "support/ScopedEnvironment.h"
#include "support/XClip.h"
#include "views/Badge.h"
#include "views/PlainButton.h"
#include "views/StudioTheme.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vellumtide;

namespace {

constexpr int ocrTimeoutMs = 60000;

// Wraps QColor::fromRgbF so the theme's channel colours can be written as fractions from 0 to 1.
// Each fraction becomes about fraction × 255 in 8-bit terms, so 0.2 reads back as red() ≈ 51.
QColor rgbF(float r, float g, float b)
{
    return QColor::fromRgbF(r, g, b);
}

// Sums the absolute differences of red, green and blue and ignores alpha, so the result runs from
// 0 to 765. Pure red against pure blue gives 255 + 0 + 255 = 510.
int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// The pixel of `image` inside `area` that comes closest to `colour`, as a distance.
int closestDistance(const QImage& image, const QRect& area, const QColor& colour)
{
    // Starts at the largest possible distance, 3 × 255 = 765, so the first pixel always lowers it.
    // An empty area leaves 765, which fails every threshold the callers use. QRect's bottom() and
    // right() are inclusive, so the loops cover the area's edge pixels too.
    int best = 3 * 255;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            best = std::min(best, distance(image.pixelColor(x, y), colour));
        }
    }
    return best;
}

// The headline is a QLabel for some kinds and a ClampedTextLabel for others, and neither cast
// covers both. Any other widget yields an empty string, so the headline comparison fails rather
// than dereferencing a wrong cast.
QString shownText(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* clamped = qobject_cast<const ClampedTextLabel*>(widget)) {
        return clamped->text();
    }
    return {};
}

// Every item gets the same fixed id, so rows differ only in kind, channel, text and file. An empty
// optional means the item has no text or no local file, which is what the file-less and text-less
// rows rely on.
HandoffItem makeItem(HandoffKind kind, TransportChannel channel, std::optional<QString> text,
                     std::optional<QString> path)
{
    HandoffItem item;
    item.id = QStringLiteral("3f0c8a56-8f4e-4d8c-9d1f-2b7e4c1a9e01");
    item.kind = kind;
    item.channel = channel;
    item.text = std::move(text);
    item.localFilePath = std::move(path);
    return item;
}

// Text drawn the way a screenshot shows it: black DejaVu Sans at 32 px on white.
QImage renderedText(const QString& text)
{
    // RGB32 has no alpha channel, so the white fill is opaque. The 900 × 120 canvas leaves room
    // for a short phrase at 32 px. The 30 px left inset keeps the first glyph off the edge.
    QImage image(900, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(32);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect().adjusted(30, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    return image;
}

// Left half red, right half blue: a thumbnail that fills its square shows both halves from
// top to bottom; one that fits would leave bands above and below.
QImage twoHalves()
{
    // The source is 2:1, and that ratio is what tells fill from fit. Fitting it into a square
    // scales it to half the square's height and leaves empty bands, while filling covers the tile
    // top to bottom. Columns 0–99 are red and 100–199 are blue.
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    painter.fillRect(100, 0, 100, 100, Qt::blue);
    return image;
}

// Collects what the card reports through its two callbacks: how many times it asked to be
// dismissed, and every hover change in order. The tests compare whole lists, so a duplicated enter
// or leave shows up as an extra entry.
struct CardProbe
{
    int dismissals = 0;
    QList<bool> hoverReports;
};

} // namespace

class TestCornerHUDView final : public QObject
{
    Q_OBJECT

private:
    // One temporary folder holds every image the run writes, and data functions and tests share it
    // by file name. initTestCase checks it is valid. A name that is never written, such as
    // "deleted.png" or "gone.png", therefore points at a file that does not exist.
    QTemporaryDir m_folder;

    // Saves the image as PNG and returns its full path, or an empty string if saving fails.
    // Callers do not check the result, and the rows that use file names ignore it.
    QString writeImage(const QString& name, const QImage& image)
    {
        const QString path = m_folder.filePath(name);
        if (!image.save(path, "PNG")) {
            return {};
        }
        return path;
    }

    // The callbacks capture `probe` by reference, so the probe must outlive the card. Every caller
    // declares its probe before the card, so the card is destroyed first. The card gets a fixed
    // width and the height heightFor gives its item, is placed at `at`, and is shown. A nullptr
    // return means the window was never exposed, which is why every caller checks the result with
    // QVERIFY.
    std::unique_ptr<CornerHUDView> showCard(const HandoffItem& item, CardProbe& probe,
                                            QPoint at = QPoint(400, 300),
                                            ArrivalCopy copy = ArrivalCopy::copied)
    {
        auto card = std::make_unique<CornerHUDView>(
            item, copy, [&probe] { ++probe.dismissals; },
            [&probe](bool hovering) { probe.hoverReports.append(hovering); });
        card->setWindowFlag(Qt::FramelessWindowHint);
        // The card is sized the way the layout expects for this item. Tests that measure against
        // heightWithoutFile or card->height() depend on this fixed size.
        card->setFixedSize(CornerHUDView::cardWidth, CornerHUDView::heightFor(item));
        card->move(at);
        card->show();
        // Returning only after the window is exposed means grab() and the pointer tests work on a
        // mapped, painted window.
        if (!QTest::qWaitForWindowExposed(card.get())) {
            return nullptr;
        }
        return card;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The clipboard is read back with xclip and the pointer is moved on the real X server, so
        // an xcb session is required rather than an offscreen platform.
        QVERIFY2(QGuiApplication::platformName() == u"xcb"_qs, "these tests need X11 (xcb)");
        QVERIFY2(!QStandardPaths::findExecutable(u"xclip"_qs).isEmpty(), "xclip is not installed");
        QVERIFY2(!QStandardPaths::findExecutable(u"xdg-open"_qs).isEmpty(),
                 "xdg-open is not installed (xdg-utils)");
        // renderedText draws with DejaVu Sans by name, and the text-recognition rows assume those
        // exact glyphs.
        QVERIFY2(QFontDatabase::families().contains(u"DejaVu Sans"_qs),
                 "DejaVu Sans is not installed (fonts-dejavu-core)");
        QVERIFY(m_folder.isValid());
        // Parks the pointer at global (5, 5), away from every card position these tests use (x ≥
        // 300), so no card reports an enter before a test moves the pointer. The hover test
        // returns the pointer here at the end.
        QCursor::setPos(5, 5);
    }

    // Each row lists what a card should show for one item: headline, second line, which buttons
    // exist, whether a thumbnail ends up loaded, and the channel badge text.
    void showsWhatArrived_data()
    {
        QTest::addColumn<HandoffItem>("item");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("hasCopyText");
        QTest::addColumn<bool>("hasOpenLink");
        QTest::addColumn<bool>("hasThumbnail");
        QTest::addColumn<QString>("badge");

        // The image is written when the data is built, so every row with `picture` shares one
        // file. `missing` names a path in the same folder that is never written.
        const QString picture = writeImage(u"halves.png"_qs, twoHalves());
        const QString missing = m_folder.filePath(u"gone.png"_qs);
        const auto local = TransportChannel::localWifi;
        const auto relay = TransportChannel::cloudRelay;

        // A six-character code is shown as two groups of three ("493 817"), while the eight- and
        // five-character codes below appear unchanged. Codes never get Copy Text or Open Link.
        QTest::newRow("six-character code")
            << makeItem(HandoffKind::otp, local, u"493817"_qs, {}) << u"493 817"_qs
            << u"2FA code copied · Ctrl+V ready"_qs << false << false << false << u"LOCAL"_qs;
        QTest::newRow("eight-character code")
            << makeItem(HandoffKind::otp, relay, u"49381726"_qs, {}) << u"49381726"_qs
            << u"2FA code copied · Ctrl+V ready"_qs << false << false << false << u"RELAY"_qs;
        QTest::newRow("five-character code")
            << makeItem(HandoffKind::otp, local, u"49381"_qs, {}) << u"49381"_qs
            << u"2FA code copied · Ctrl+V ready"_qs << false << false << false << u"LOCAL"_qs;
        // Open Link is expected only for rows whose scheme is https, http or mailto, matched
        // regardless of case as the upper-case row shows. Without a scheme, or with any other
        // scheme, the link is shown and copied but offers no Open Link button.
        QTest::newRow("link with a scheme")
            << makeItem(HandoffKind::link, relay, u"https://example.org/path?q=1"_qs, {})
            << u"https://example.org/path?q=1"_qs << u"Link copied to clipboard"_qs << false << true
            << false << u"RELAY"_qs;
        QTest::newRow("link without a scheme")
            << makeItem(HandoffKind::link, local, u"example.org/path"_qs, {})
            << u"example.org/path"_qs << u"Link copied to clipboard"_qs << false << false << false
            << u"LOCAL"_qs;
        QTest::newRow("plain http link")
            << makeItem(HandoffKind::link, local, u"http://example.org/"_qs, {})
            << u"http://example.org/"_qs << u"Link copied to clipboard"_qs << false << true << false
            << u"LOCAL"_qs;
        QTest::newRow("mail link")
            << makeItem(HandoffKind::link, local, u"mailto:desk@example.org?subject=Hi"_qs, {})
            << u"mailto:desk@example.org?subject=Hi"_qs << u"Link copied to clipboard"_qs << false
            << true << false << u"LOCAL"_qs;
        QTest::newRow("upper-case scheme")
            << makeItem(HandoffKind::link, relay, u"HTTPS://example.org/"_qs, {})
            << u"HTTPS://example.org/"_qs << u"Link copied to clipboard"_qs << false << true
            << false << u"RELAY"_qs;
        // Schemes that would hand the text to a file manager, a script or another program
        // are copied but never opened.
        QTest::newRow("file link")
            << makeItem(HandoffKind::link, local, u"file:///etc/passwd"_qs, {})
            << u"file:///etc/passwd"_qs << u"Link copied to clipboard"_qs << false << false << false
            << u"LOCAL"_qs;
        QTest::newRow("script link")
            << makeItem(HandoffKind::link, local, u"javascript:alert(1)"_qs, {})
            << u"javascript:alert(1)"_qs << u"Link copied to clipboard"_qs << false << false
            << false << u"LOCAL"_qs;
        QTest::newRow("application scheme")
            << makeItem(HandoffKind::link, relay, u"ssh://host.example.org/"_qs, {})
            << u"ssh://host.example.org/"_qs << u"Link copied to clipboard"_qs << false << false
            << false << u"RELAY"_qs;
        // An http scheme alone is not enough: "http:/just/a/path" has no host, so it gets no Open
        // Link.
        QTest::newRow("http without a host")
            << makeItem(HandoffKind::link, local, u"http:/just/a/path"_qs, {})
            << u"http:/just/a/path"_qs << u"Link copied to clipboard"_qs << false << false << false
            << u"LOCAL"_qs;
        // The space inside the host makes this fail to parse as a URL, so it gets no button even
        // though its scheme is https.
        QTest::newRow("link that does not parse")
            << makeItem(HandoffKind::link, local, u"https://exa mple.org/"_qs, {})
            << u"https://exa mple.org/"_qs << u"Link copied to clipboard"_qs << false << false
            << false << u"LOCAL"_qs;
        // Only the link kind can offer Open Link. The next row keeps a URL-shaped text as plain
        // text with no button.
        QTest::newRow("text") << makeItem(HandoffKind::text, local, u"Meet at the north gate"_qs,
                                          {})
                              << u"Meet at the north gate"_qs << u"Copied · Ctrl+V ready"_qs
                              << false << false << false << u"LOCAL"_qs;
        QTest::newRow("text that looks like a link")
            << makeItem(HandoffKind::text, relay, u"https://example.org/"_qs, {})
            << u"https://example.org/"_qs << u"Copied · Ctrl+V ready"_qs << false << false << false
            << u"RELAY"_qs;
        // A code item with no text expects the same headline and second line as a photo, not a
        // code.
        QTest::newRow("code without text")
            << makeItem(HandoffKind::otp, local, {}, {}) << u"Photo Ready"_qs
            << u"Copied to clipboard · Drag or Ctrl+V"_qs << false << false << false << u"LOCAL"_qs;
        // Items with a local file offer Copy Text. A thumbnail is expected only when the file
        // exists and decodes, so the file-gone row still has Copy Text but no tile.
        QTest::newRow("screenshot")
            << makeItem(HandoffKind::screenshot, local, {}, picture) << u"Screenshot Ready"_qs
            << u"Copied to clipboard · Drag or Ctrl+V"_qs << true << false << true << u"LOCAL"_qs;
        QTest::newRow("photo by relay")
            << makeItem(HandoffKind::photo, relay, {}, picture) << u"Photo Ready"_qs
            << u"Copied to clipboard · Drag or Ctrl+V"_qs << true << false << true << u"RELAY"_qs;
        QTest::newRow("screenshot whose file is gone")
            << makeItem(HandoffKind::screenshot, local, {}, missing) << u"Screenshot Ready"_qs
            << u"Copied to clipboard · Drag or Ctrl+V"_qs << true << false << false << u"LOCAL"_qs;
    }

    void showsWhatArrived()
    {
        QFETCH(HandoffItem, item);
        QFETCH(QString, headline);
        QFETCH(QString, subtitle);
        QFETCH(bool, hasCopyText);
        QFETCH(bool, hasOpenLink);
        QFETCH(bool, hasThumbnail);
        QFETCH(QString, badge);

        CardProbe probe;
        const auto card = showCard(item, probe);
        QVERIFY(card);

        // The headline is fetched as a plain QWidget because its class depends on the kind, and
        // shownText reads either class.
        auto* headlineWidget = card->findChild<QWidget*>(u"hudHeadline"_qs);
        QVERIFY(headlineWidget);
        QCOMPARE(shownText(headlineWidget), headline);
        auto* subtitleLabel = card->findChild<QLabel*>(u"hudSubtitle"_qs);
        QVERIFY(subtitleLabel);
        QCOMPARE(subtitleLabel->text(), subtitle);

        // Buttons are checked for existence, not visibility, so a row without Copy Text or Open
        // Link expects the widget not to be created at all.
        auto* copyText = card->findChild<PlainButton*>(u"hudCopyTextButton"_qs);
        QCOMPARE(copyText != nullptr, hasCopyText);
        if (copyText) {
            QCOMPARE(copyText->text(), u"Copy Text"_qs);
            QVERIFY(copyText->isEnabled());
            QVERIFY(copyText->isVisible());
        }
        auto* openLink = card->findChild<PlainButton*>(u"hudOpenLinkButton"_qs);
        QCOMPARE(openLink != nullptr, hasOpenLink);
        if (openLink) {
            QCOMPARE(openLink->text(), u"Open Link"_qs);
        }
        QVERIFY(card->findChild<PlainButton*>(u"hudCloseButton"_qs));

        auto* thumbnail = card->findChild<CardThumbnail*>(u"hudThumbnail"_qs);
        // A thumbnail widget exists whenever the item carries a path, even one to a missing file.
        // hasThumbnail decides whether that widget ends loaded or hidden.
        QCOMPARE(thumbnail != nullptr, item.localFilePath.has_value());
        if (thumbnail) {
            // Decoding runs off the GUI thread: a tile that loads shows its image, one that
            // does not goes away.
            if (hasThumbnail) {
                QTRY_VERIFY_WITH_TIMEOUT(thumbnail->isLoaded(), 10000);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(thumbnail->isHidden(), 10000);
                QVERIFY(!thumbnail->isLoaded());
            }
            // After the wait, visibility must match the row. A loaded tile is shown, and a failed
            // one is hidden rather than left as an empty box.
            QCOMPARE(thumbnail->isVisible(), hasThumbnail);
        }

        auto* badgeWidget = card->findChild<Badge*>(u"hudChannelBadge"_qs);
        QVERIFY(badgeWidget);
        QCOMPARE(badgeWidget->text(), badge);

        // grab() renders the widget into a pixmap, so the pixel checks below read the card's own
        // drawing independent of what else is on screen.
        const QImage shot = card->grab().toImage();
        // In 8-bit terms local is about (51, 212, 153) and relay about (250, 191, 36). The two
        // colours are 199 + 21 + 117 = 337 apart.
        const QColor local = rgbF(0.2f, 0.83f, 0.6f);
        const QColor relay = rgbF(0.98f, 0.75f, 0.14f);
        const QColor expected = badge == u"RELAY"_qs ? relay : local;
        const QColor other = badge == u"RELAY"_qs ? local : relay;
        // The badge's geometry is relative to its parent. Translating it by the parent's offset
        // inside the card puts the rectangle in the same coordinates as the grabbed image.
        const QRect badgeArea = badgeWidget->geometry().translated(
            badgeWidget->parentWidget()->mapTo(card.get(), QPoint(0, 0)));
        // Some pixel must come within 24 of the channel colour, which antialiased glyph centres
        // still reach. No pixel may come within 60 of the other channel's colour. With the colours
        // 337 apart, both checks can hold at once.
        QVERIFY2(closestDistance(shot, badgeArea, expected) <= 24,
                 "the badge's text is not drawn in its channel's colour");
        QVERIFY2(closestDistance(shot, badgeArea, other) > 60,
                 "the badge shows the other channel's colour");

        // The header bar and the content row, sampled where no text or control lies.
        QCOMPARE(shot.pixelColor(card->width() / 2, 3), StudioTheme::obsidianRail());
        // Both samples must match the theme colours exactly, so any tint, gradient or blending at
        // those spots fails. The second spot is 4 px from the right edge and 16 px above the
        // bottom.
        QCOMPARE(shot.pixelColor(card->width() - 4, card->height() - 16), StudioTheme::matLight());

        // Cuts the tile out of a fresh grab at CardThumbnail::side square. Points at y 6 and y 72
        // sit near the tile's top and bottom, so a fitted image with empty bands above and below
        // fails. Red at x 18 and blue at x 60 show both halves survive. The 40 tolerance absorbs
        // smoothing from scaling.
        if (thumbnail && hasThumbnail) {
            const QPoint origin = thumbnail->mapTo(card.get(), QPoint(0, 0));
            const QImage tile = card->grab().toImage().copy(
                QRect(origin, QSize(CardThumbnail::side, CardThumbnail::side)));
            QVERIFY(distance(tile.pixelColor(18, 6), Qt::red) < 40);
            QVERIFY(distance(tile.pixelColor(60, 6), Qt::blue) < 40);
            QVERIFY(distance(tile.pixelColor(18, 72), Qt::red) < 40);
            QVERIFY(distance(tile.pixelColor(60, 72), Qt::blue) < 40);
        }
        // Showing a card and reading its contents must never trigger the dismiss callback.
        QCOMPARE(probe.dismissals, 0);
    }

    // With auto-copy off nothing claims a copy that did not happen: the second line says
    // what to do, and the card's "Copy" button puts the item on the clipboard.
    void copyOfferedWhenNotCopied_data()
    {
        // Each row gives the expected second line, the X selection target to read back, and the
        // exact bytes that target should hold after pressing Copy.
        QTest::addColumn<HandoffItem>("item");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("clipboard");
        const auto local = TransportChannel::localWifi;
        const QString picture = writeImage(u"offered.png"_qs, twoHalves());
        QTest::newRow("code") << makeItem(HandoffKind::otp, local, u"493817"_qs, {})
                              << u"Code ready · Click Copy"_qs << u"UTF8_STRING"_qs
                              << QByteArray("493817");
        QTest::newRow("link") << makeItem(HandoffKind::link, local, u"https://example.org/a"_qs, {})
                              << u"Link received · Click Copy"_qs << u"UTF8_STRING"_qs
                              << QByteArray("https://example.org/a");
        QTest::newRow("text") << makeItem(HandoffKind::text, local, u"Meet at the gate"_qs, {})
                              << u"Text received · Click Copy"_qs << u"UTF8_STRING"_qs
                              << QByteArray("Meet at the gate");
        // A file is offered as a text/uri-list: its encoded file URL followed by "\r\n", the line
        // terminator that format uses.
        QTest::newRow("screenshot") << makeItem(HandoffKind::screenshot, local, {}, picture)
                                    << u"Saved · Drag or click Copy"_qs << u"text/uri-list"_qs
                                    << (QUrl::fromLocalFile(picture).toEncoded() + "\r\n");
    }

    void copyOfferedWhenNotCopied()
    {
        QFETCH(HandoffItem, item);
        QFETCH(QString, second);
        QFETCH(QString, target);
        QFETCH(QByteArray, clipboard);

        CardProbe probe;
        // ArrivalCopy::offered makes the card show a Copy button instead of claiming the item is
        // already on the clipboard.
        const auto card = showCard(item, probe, QPoint(400, 300), ArrivalCopy::offered);
        QVERIFY(card);
        QCOMPARE(card->findChild<QLabel*>(u"hudSubtitle"_qs)->text(), second);
        // "opied" matches both "Copied" and "copied", so neither capitalisation can slip into the
        // second line.
        QVERIFY(!card->findChild<QLabel*>(u"hudSubtitle"_qs)->text().contains(u"opied"_qs));
        auto* copy = card->findChild<PlainButton*>(u"hudCopyButton"_qs);
        QVERIFY(copy);
        QVERIFY(copy->isVisible());
        // Inside the card.
        const QRect inCard(copy->mapTo(card.get(), QPoint(0, 0)), copy->size());
        // QRect::contains with a rectangle is true only when the whole button lies inside the
        // card.
        QVERIFY(card->rect().contains(inCard));
        QTest::mouseClick(copy, Qt::LeftButton);
        // Said once the clipboard has been read back.
        QTRY_COMPARE_WITH_TIMEOUT(copy->text(), u"Copied"_qs, 20000);
        // The clipboard is read through xclip for the row's target. The read is retried for up to
        // 20 s because the card's write and xclip's read both go through the X server.
        QTRY_COMPARE_WITH_TIMEOUT(test::readWithXclip(target).bytes, clipboard, 20000);

        // A copy that did not reach the clipboard is said so, with the same button.
        const auto failed = showCard(item, probe, QPoint(400, 300), ArrivalCopy::notCopied);
        // The same probe serves all three cards, and all of them stay alive until the test ends.
        // That is harmless here because no dismissal is counted.
        QVERIFY(failed);
        QCOMPARE(failed->findChild<QLabel*>(u"hudSubtitle"_qs)->text(),
                 u"Not copied · Click Copy"_qs);
        // The accessible description carries the same wording as the visible second line.
        QCOMPARE(failed->accessibleDescription(), u"Not copied · Click Copy"_qs);
        QVERIFY(failed->findChild<PlainButton*>(u"hudCopyButton"_qs));

        // With auto-copy on, the card says the copy happened and offers none.
        const auto copied = showCard(item, probe);
        QVERIFY(copied);
        QVERIFY(!copied->findChild<PlainButton*>(u"hudCopyButton"_qs));
        QVERIFY(copied->findChild<QLabel*>(u"hudSubtitle"_qs)->text().contains(u"opied"_qs));
    }

    // A link whose only button is "Open Link" keeps the two lines its headline may have:
    // the button sits beside the texts, and everything stays inside the 108-high card.
    void linkWithOneButtonGetsTwoLines()
    {
        const QString url = u"https://example.org/"_qs + QString(120, u'b');
        CardProbe probe;
        const auto card =
            showCard(makeItem(HandoffKind::link, TransportChannel::localWifi, url, {}), probe);
        QVERIFY(card);
        // A link has no file, so heightFor gives it the file-less height.
        QCOMPARE(card->height(), CornerHUDView::heightWithoutFile);
        auto* headline = card->findChild<ClampedTextLabel*>(u"hudHeadline"_qs);
        auto* subtitle = card->findChild<QLabel*>(u"hudSubtitle"_qs);
        // Two lines wherever the desktop's font lets them keep the paddings below.
        const int lineSpacing = QFontMetrics(headline->font()).lineSpacing();
        // The expected line count is derived from the fonts. Two headline lines plus a 4 px gap
        // plus the subtitle must fit in the card height minus the 36 and 24 subtracted here. For
        // example, a headline line spacing of 15 and a subtitle height of 13 give 30 + 4 + 13 =
        // 47, which fits in 108 − 60 = 48, so two lines are expected. A line spacing of 17 would
        // need 51 and expect one.
        const bool twoFit = 2 * lineSpacing + 4 + QFontMetrics(subtitle->font()).height() <=
                            CornerHUDView::heightWithoutFile - 36 - 24;
        QCOMPARE(headline->visibleLines().size(), twoFit ? 2 : 1);
        auto* open = card->findChild<PlainButton*>(u"hudOpenLinkButton"_qs);
        QVERIFY(open->isVisible());
        const QRect button(open->mapTo(card.get(), QPoint(0, 0)), open->size());
        const QRect text(headline->mapTo(card.get(), QPoint(0, 0)), headline->size());
        // The button's left edge must lie past the headline's right edge, so the two never
        // overlap.
        QVERIFY(button.left() > text.right());
        const QRect under(subtitle->mapTo(card.get(), QPoint(0, 0)), subtitle->size());
        // The content row's 12 of padding hold below the header.
        auto* header = card->findChild<QWidget*>(u"hudHeader"_qs);
        // The top padding is checked against the header's height. The bottom check is strict, so
        // the subtitle's last pixel row ends above the card's last 12 rows.
        QVERIFY(text.top() >= header->height() + 12);
        QVERIFY(under.bottom() < card->height() - 12);
        QVERIFY(card->rect().contains(button));
    }

    void longTextStaysOnTwoLines_data()
    {
        QTest::addColumn<HandoffKind>("kind");
        QTest::newRow("text") << HandoffKind::text;
        QTest::newRow("link") << HandoffKind::link;
    }

    void longTextStaysOnTwoLines()
    {
        QFETCH(HandoffKind, kind);
        // The link is 20 + 300 = 320 characters with nowhere to break. The text is 60 × "word"
        // joined by spaces, 299 characters that break at spaces. Both wrapping paths must clamp.
        const QString longText = kind == HandoffKind::link
                                     ? u"https://example.org/"_qs + QString(300, u'a')
                                     : QStringList(60, u"word"_qs).join(u' ');
        CardProbe probe;
        const auto card =
            showCard(makeItem(kind, TransportChannel::localWifi, longText, {}), probe);
        QVERIFY(card);
        auto* headline = card->findChild<ClampedTextLabel*>(u"hudHeadline"_qs);
        QVERIFY(headline);
        const QStringList lines = headline->visibleLines();
        QVERIFY(!lines.isEmpty());
        QVERIFY(lines.size() <= 2);
        // U+2026 is the horizontal ellipsis, so the last visible line must show the text was cut.
        // On failure the line itself is printed.
        QVERIFY2(lines.last().endsWith(QChar(0x2026)), qPrintable(lines.last()));
        // Everything the card draws stays inside the card.
        auto* subtitle = card->findChild<QLabel*>(u"hudSubtitle"_qs);
        // The subtitle's bottom edge, mapped into card coordinates, must not pass the card's
        // height, even with the headline at its largest.
        QVERIFY(subtitle->mapTo(card.get(), QPoint(0, subtitle->height())).y() <= card->height());
    }

    // Each row names a file in the folder, the button text recognition should end on, and the
    // bytes the clipboard should then hold. "deleted.png" is never written, so that row runs
    // recognition on a file that does not exist.
    void copyTextEndsInItsResult_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("finalState");
        QTest::addColumn<QByteArray>("clipboard");

        // The returned paths are ignored because the rows refer to files by name and the test
        // builds the path itself.
        writeImage(u"words.png"_qs, renderedText(u"Quiet harbour lights"_qs));
        writeImage(u"blank.png"_qs, [] {
            QImage white(600, 200, QImage::Format_RGB32);
            white.fill(Qt::white);
            return white;
        }());
        QTest::newRow("text in the image")
            << u"words.png"_qs << u"Text Copied"_qs << QByteArray("Quiet harbour lights");
        // When nothing is found or recognition fails, the clipboard must still hold what the
        // outside owner put there.
        QTest::newRow("no text") << u"blank.png"_qs << u"No Text Found"_qs
                                 << QByteArray("left alone");
        QTest::newRow("file deleted")
            << u"deleted.png"_qs << u"OCR Failed"_qs << QByteArray("left alone");
    }

    void copyTextEndsInItsResult()
    {
        QFETCH(QString, file);
        QFETCH(QString, finalState);
        QFETCH(QByteArray, clipboard);

        // Another process owns the clipboard with known bytes before the card exists. That lets
        // the no-text and failure rows prove the clipboard was left untouched rather than cleared
        // or rewritten.
        test::OutsideClipboardOwner before(QByteArrayLiteral("left alone"));
        QVERIFY2(before.waitUntilOffered(), qPrintable(before.errorString()));

        CardProbe probe;
        const auto card = showCard(makeItem(HandoffKind::screenshot, TransportChannel::localWifi,
                                            {}, m_folder.filePath(file)),
                                   probe);
        QVERIFY(card);
        auto* button = card->findChild<PlainButton*>(u"hudCopyTextButton"_qs);
        QVERIFY(button);

        // The button's state right after the card handled the press.
        QStringList pressedStates;
        // This handler is connected after the card was built. Qt calls slots in connection order,
        // so it runs after any handler the card connected to the same signal earlier, and it
        // records the state the press left behind.
        connect(button, &PlainButton::clicked, this, [button, &pressedStates] {
            pressedStates.append(button->text() +
                                 (button->isEnabled() ? u" enabled"_qs : u" disabled"_qs));
        });
        // Pressing twice checks that a finished button can be pressed again and reaches the same
        // end state and clipboard content.
        for (int press = 0; press < 2; ++press) {
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(pressedStates.size(), press + 1);
            // Recognising words takes Tesseract a while, so the running state is seen; a
            // missing or empty image can be done before the press has been handled.
            if (finalState == u"Text Copied"_qs) {
                QCOMPARE(pressedStates.last(), u"Reading… disabled"_qs);
            } else {
                QVERIFY2(pressedStates.last() == u"Reading… disabled"_qs ||
                             pressedStates.last() == finalState + u" enabled"_qs,
                         qPrintable(pressedStates.last()));
            }
            // Waits up to ocrTimeoutMs, one minute, for the final text. The button must then be
            // enabled again.
            QTRY_COMPARE_WITH_TIMEOUT(button->text(), finalState, ocrTimeoutMs);
            QVERIFY(button->isEnabled());
            // Reads the UTF8_STRING target through xclip. A failed read reports xclip's own error
            // message.
            const test::XclipOutput pasted = test::readWithXclip(u"UTF8_STRING"_qs);
            QVERIFY2(pasted.ok, qPrintable(pasted.failure));
            QCOMPARE(pasted.bytes, clipboard);
        }
        // Recognition, whatever its result, never dismisses the card.
        QCOMPARE(probe.dismissals, 0);
    }

    void recognitionOutlivesTheCard()
    {
        // Text recognition must finish and write the clipboard even though the card is destroyed
        // right after the press. That is why `card` is non-const here, so reset() can end it.
        const QString path = writeImage(u"later.png"_qs, renderedText(u"Copied after closing"_qs));
        test::OutsideClipboardOwner before(QByteArrayLiteral("before"));
        QVERIFY2(before.waitUntilOffered(), qPrintable(before.errorString()));

        CardProbe probe;
        auto card =
            showCard(makeItem(HandoffKind::photo, TransportChannel::cloudRelay, {}, path), probe);
        QVERIFY(card);
        auto* button = card->findChild<PlainButton*>(u"hudCopyTextButton"_qs);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        card.reset();

        // Polls the clipboard until the recognised words replace "before", for up to one minute.
        QTRY_VERIFY_WITH_TIMEOUT(test::readWithXclip(u"UTF8_STRING"_qs).bytes ==
                                     QByteArray("Copied after closing"),
                                 ocrTimeoutMs);
    }

    void openLinkHandsTheUrlToTheDesktopAndCloses()
    {
        // A desktop whose handler for https links is a script that writes down its argument.
        QTemporaryDir desktop;
        QVERIFY(desktop.isValid());
        const QString record = desktop.filePath(u"opened.txt"_qs);
        const QString script = desktop.filePath(u"record-url.sh"_qs);
        {
            QFile file(script);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The script writes its first argument to a ".part" file and then renames it. The
            // record therefore appears only complete, and the wait below never reads half-written
            // contents.
            file.write("#!/bin/sh\nprintf '%s' \"$1\" > \"" + record.toUtf8() + ".part\"\nmv \"" +
                       record.toUtf8() + ".part\" \"" + record.toUtf8() + "\"\n");
            file.close();
            // The owner's execute bit is needed so the desktop entry's Exec line can run the
            // script directly.
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        QVERIFY(QDir().mkpath(desktop.filePath(u"data/applications"_qs)));
        QVERIFY(QDir().mkpath(desktop.filePath(u"config"_qs)));
        {
            QFile entry(desktop.filePath(u"data/applications/vellumtide-test-browser.desktop"_qs));
            QVERIFY(entry.open(QIODevice::WriteOnly));
            // "%u" passes the URL as a single argument. MimeType registers the entry for both
            // https and http links.
            entry.write(
                "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.toUtf8() +
                " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
            QFile list(desktop.filePath(u"config/mimeapps.list"_qs));
            QVERIFY(list.open(QIODevice::WriteOnly));
            // Makes this entry the default handler for both schemes, so it wins over any other
            // registration.
            list.write("[Default Applications]\n"
                       "x-scheme-handler/https=vellumtide-test-browser.desktop\n"
                       "x-scheme-handler/http=vellumtide-test-browser.desktop\n");
        }
        // The home directories point at the temporary tree, and the search-path variables point at
        // a "none" directory that is never created. Lookups that follow the XDG base-directory
        // paths therefore find only this test's entry and defaults.
        const test::ScopedEnvironment dataHome("XDG_DATA_HOME",
                                               desktop.filePath(u"data"_qs).toUtf8());
        const test::ScopedEnvironment dataDirs("XDG_DATA_DIRS",
                                               desktop.filePath(u"none"_qs).toUtf8());
        const test::ScopedEnvironment configHome("XDG_CONFIG_HOME",
                                                 desktop.filePath(u"config"_qs).toUtf8());
        const test::ScopedEnvironment configDirs("XDG_CONFIG_DIRS",
                                                 desktop.filePath(u"none"_qs).toUtf8());

        // The query's "?" and "&" must reach the handler unchanged, because the recorded argument
        // is compared as an exact string.
        const QString url = u"https://example.org/tickets?row=12&seat=4"_qs;
        CardProbe probe;
        const auto card =
            showCard(makeItem(HandoffKind::link, TransportChannel::localWifi, url, {}), probe);
        QVERIFY(card);
        auto* open = card->findChild<PlainButton*>(u"hudOpenLinkButton"_qs);
        QVERIFY(open);
        QTest::mouseClick(open, Qt::LeftButton);
        // The dismissal is counted by the time the click returns, without waiting for the handler
        // process to run.
        QCOMPARE(probe.dismissals, 1);

        // The record exists only after the script's rename, so waiting for it is enough to know
        // the full URL was written.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
        QFile opened(record);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(opened.readAll()), url);
    }

    void closeButtonDismisses()
    {
        CardProbe probe;
        const auto card = showCard(
            makeItem(HandoffKind::text, TransportChannel::localWifi, u"hello"_qs, {}), probe);
        QVERIFY(card);
        auto* close = card->findChild<PlainButton*>(u"hudCloseButton"_qs);
        QVERIFY(close);
        // The close button has a fixed 20 × 20 size.
        QCOMPARE(close->size(), QSize(20, 20));
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(probe.dismissals, 1);
    }

    void pointerEnterAndLeaveAreReportedOnce()
    {
        const QString path = writeImage(u"hover.png"_qs, twoHalves());
        CardProbe probe;
        const QPoint at(300, 200);
        const auto card = showCard(
            makeItem(HandoffKind::screenshot, TransportChannel::localWifi, {}, path), probe, at);
        QVERIFY(card);
        auto* thumbnail = card->findChild<CardThumbnail*>(u"hudThumbnail"_qs);
        QVERIFY(thumbnail);
        // The tile must be loaded and shown before the pointer crosses it, since it is one of the
        // children visited below.
        QTRY_VERIFY(thumbnail->isLoaded());

        // Onto the header, across the close button, the thumbnail and the text, and off again.
        const auto toGlobal = [&card](QWidget* widget, QPoint local) {
            return widget->mapToGlobal(local);
        };
        // (60, 10) lies inside the card near its top edge, so exactly one enter report is
        // expected.
        QCursor::setPos(toGlobal(card.get(), QPoint(60, 10)));
        QTRY_COMPARE(probe.hoverReports, QList<bool>{true});
        auto* close = card->findChild<QWidget*>(u"hudCloseButton"_qs);
        // Each underMouse wait confirms the pointer actually reached that child before moving on.
        QCursor::setPos(toGlobal(close, QPoint(10, 10)));
        QTRY_VERIFY(close->underMouse());
        QCursor::setPos(toGlobal(thumbnail, QPoint(30, 30)));
        QTRY_VERIFY(thumbnail->underMouse());
        auto* copyText = card->findChild<QWidget*>(u"hudCopyTextButton"_qs);
        QCursor::setPos(toGlobal(copyText, QPoint(5, 5)));
        QTRY_VERIFY(copyText->underMouse());
        // Crossing child widgets inside the card must not add reports. The list still holds the
        // single enter.
        QCOMPARE(probe.hoverReports, QList<bool>{true});

        // (−40, −40) relative to the card is outside it, so exactly one leave must follow.
        QCursor::setPos(toGlobal(card.get(), QPoint(-40, -40)));
        QTRY_COMPARE(probe.hoverReports, (QList<bool>{true, false}));
        // Coming back in and leaving again must each add exactly one report, giving the four-entry
        // list.
        QCursor::setPos(toGlobal(card.get(), QPoint(100, 20)));
        QTRY_COMPARE(probe.hoverReports, (QList<bool>{true, false, true}));
        QCursor::setPos(5, 5);
        QTRY_COMPARE(probe.hoverReports, (QList<bool>{true, false, true, false}));
    }

    void thumbnailDragsTheFileLocation()
    {
        const QString path = writeImage(u"drag.png"_qs, twoHalves());
        CardProbe probe;
        // The card sits at x 700, clear of the drop target's area from x 100 to 400, so the two
        // windows do not overlap.
        const auto card =
            showCard(makeItem(HandoffKind::photo, TransportChannel::localWifi, {}, path), probe,
                     QPoint(700, 300));
        QVERIFY(card);
        auto* thumbnail = card->findChild<CardThumbnail*>(u"hudThumbnail"_qs);
        QTRY_VERIFY(thumbnail->isLoaded());

        // A window of this program that accepts drops and records the URLs it gets.
        class DropTarget final : public QWidget
        {
        public:
            // Holds the URLs of the most recent drop, and stays empty until one arrives.
            QList<QUrl> dropped;

        protected:
            void dragEnterEvent(QDragEnterEvent* event) override
            {
                // Only drags carrying URLs are accepted. Any other drag is left unaccepted, and Qt
                // does not deliver its drop here.
                if (event->mimeData()->hasUrls()) {
                    event->acceptProposedAction();
                }
            }
            void dropEvent(QDropEvent* event) override
            {
                dropped = event->mimeData()->urls();
                event->acceptProposedAction();
            }
        };
        DropTarget target;
        target.setAcceptDrops(true);
        // The window covers 300 × 200 at (100, 300), and the drop point (150, 100) is its centre.
        target.setGeometry(100, 300, 300, 200);
        target.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));

        // Real pointer events from outside: press on the tile, move in steps, release.
        const QPoint from = thumbnail->mapToGlobal(QPoint(39, 39));
        const QPoint to = target.mapToGlobal(QPoint(150, 100));
        QProcess xdotool;
        QStringList steps{u"mousemove"_qs, QString::number(from.x()), QString::number(from.y()),
                          u"mousedown"_qs, u"1"_qs};
        // Ten moves, each a tenth of the way from the tile to the drop point, with 0.1 s between
        // them. At i = 5 the pointer is at the midpoint, and at i = 10 it is exactly `to`.
        for (int i = 1; i <= 10; ++i) {
            const QPoint p = from + (to - from) * i / 10;
            steps << u"sleep"_qs << u"0.1"_qs << u"mousemove"_qs << QString::number(p.x())
                  << QString::number(p.y());
        }
        // Pauses 0.3 s before releasing, so the last move has reached the target window before the
        // drop.
        steps << u"sleep"_qs << u"0.3"_qs << u"mouseup"_qs << u"1"_qs;
        xdotool.start(u"xdotool"_qs, steps);
        QVERIFY(xdotool.waitForStarted());
        // Waits up to 20 s for xdotool to finish the whole sequence before checking the drop.
        QTRY_VERIFY_WITH_TIMEOUT(xdotool.state() == QProcess::NotRunning, 20000);
        // The drop must carry exactly one URL: the local-file URL of the image the card showed.
        QTRY_COMPARE_WITH_TIMEOUT(target.dropped, QList<QUrl>{QUrl::fromLocalFile(path)}, 10000);
    }
};

QTEST_MAIN(TestCornerHUDView)
#include "tst_cornerhudview.moc"
