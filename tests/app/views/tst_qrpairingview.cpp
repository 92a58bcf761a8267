/*
 * Qt Test cases for the Android pairing page, QRPairingView, checking what it shows and how it is
 * laid out. initTestCase starts a relay emulator process and a HandoffCoordinator pointed at it,
 * and every test takes its pairing from that shared coordinator through config(). Each test builds
 * a page with showPage at the popover's width and waits until the window is exposed. It then finds
 * child widgets by object name, samples pixels from a grab, or decodes the QR block by saving a
 * PNG in the temporary folder and running the external zbarimg tool. The quietZone cases check the
 * margin arithmetic directly against QRCodeImage, QRCodeBlock and QRPairingView's static members.
 */
#include "coordination/HandoffCoordinator.h"
#include "crypto/PairingKey.h"
#include "support/ColourMatch.h"
#include "support/RelayEmulatorProcess.h"
#include "support/ScopedPalette.h"
#include "views/PlainButton.h"
#include "views/QRCodeBlock.h"
#include "views/QRCodeImage.h"
#include "views/QRPairingView.h"
#include "views/StudioTheme.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>
#include <optional>

using namespace vellumtide;
using namespace std::chrono_literals;
using devkit::RelayEmulatorProcess;
using test::ScopedPalette;

namespace {

// The popover's width, and a body taller than the page needs.
constexpr int pageWidth = 340;
// The layout test relies on the spare height to check that the free space above and below the
// stack is shared equally.
constexpr int bodyHeight = 420;

// Reads a whole file; an unreadable or missing file aborts the entire run through qFatal instead
// of failing one test.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// A message of `length` bytes that looks like the JSON the page carries.
QByteArray messageOfLength(qsizetype length)
{
    // The 49-byte pattern is repeated and the last copy cut short, so a length of 100 gives two
    // whole copies plus its first two bytes; the bytes are all ASCII, so the encoder stays in byte
    // mode.
    const QByteArray pattern = R"({"pairId":"0f8c2d4e-7a1b-4c3d-9e5f-a6b7c8d9e0f1",)";
    QByteArray message;
    message.reserve(length);
    // Each append takes at most the bytes still missing, so the size ends exactly at length; a
    // length of zero gives an empty array.
    while (message.size() < length)
        message.append(pattern.left(length - message.size()));
    return message;
}

// findChild searches all descendants and returns nullptr when no label has that object name.
QLabel* label(const QWidget& page, const char* name)
{
    return page.findChild<QLabel*>(QString::fromLatin1(name));
}

QWidget* block(const QWidget& page)
{
    // Returns nullptr when the page built no QR block, as for a configuration too long to encode.
    return page.findChild<QWidget*>(u"qrBlock"_qs);
}

// Exact channel comparison with alpha ignored, so callers sample the middle of a module or of the
// padding, never an edge.
bool isWhite(QRgb pixel)
{
    return qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255;
}

bool isBlack(QRgb pixel)
{
    return qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}

// One past the last row, so the gap to a widget below is simply its y() minus this value.
int bottomOf(const QWidget* widget)
{
    return widget->y() + widget->height();
}

} // namespace

class TestQRPairingView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Started in initTestCase; its base URL serves the coordinator as both the relay and the auth
    // server.
    RelayEmulatorProcess m_emulator;
    // Held by pointer so it can be built after the emulator has started and released in
    // cleanupTestCase.
    std::unique_ptr<HandoffCoordinator> m_coordinator;
    // Numbers every saved screenshot, so each decode in a run writes its own PNG.
    int m_shots = 0;

    // Where the coordinator's PairingStore for the data folder keeps the pairing; initTestCase
    // checks that it exists.
    QString pairingFile() const { return m_folder.filePath(u"data/pairing.json"_qs); }
    // Dereferences the coordinator's configuration, so it is valid only after initTestCase has
    // created the coordinator and checked config().
    const PairingConfig& config() const { return *m_coordinator->config(); }

    // The text zbarimg reads from an image, without the newline it appends; nothing when
    // it finds no symbol.
    std::optional<QByteArray> decode(const QImage& image)
    {
        const QString path = m_folder.filePath(u"shot-%1.png"_qs.arg(++m_shots));
        if (!image.save(path, "PNG"))
            qFatal("cannot write %s", qPrintable(path));
        QProcess zbar;
        // --raw prints only the payload, without the symbol type prefix, and -q suppresses the
        // status lines.
        zbar.start(u"zbarimg"_qs, {u"--raw"_qs, u"-q"_qs, path});
        // A tool that cannot start or runs past 60 seconds aborts the run, so a missing zbarimg is
        // never mistaken for an image without a symbol.
        if (!zbar.waitForStarted() || !zbar.waitForFinished(60000))
            qFatal("zbarimg (zbar-tools) could not run: %s", qPrintable(zbar.errorString()));
        // Any abnormal or nonzero exit is treated here as finding no symbol.
        if (zbar.exitStatus() != QProcess::NormalExit || zbar.exitCode() != 0)
            return std::nullopt;
        QByteArray text = zbar.readAllStandardOutput();
        // Only one trailing newline is removed, so payload bytes that end in a newline survive
        // intact.
        if (text.endsWith('\n'))
            text.chop(1);
        return text;
    }

    // The block as the page shows it, cut from a grab of the whole page.
    std::optional<QByteArray> decodeBlock(QWidget& page)
    {
        const QWidget* symbol = block(page);
        if (!symbol)
            return std::nullopt;
        // geometry() is in the block's parent's coordinates, so the crop matches only while that
        // parent shares the page's origin.
        return decode(page.grab().toImage().copy(symbol->geometry()));
    }

    // Both callbacks default to empty functions; the page is sized like the popover and shown, and
    // waiting for exposure ensures that geometry and grabs reflect a laid-out window, otherwise
    // the run aborts.
    static std::unique_ptr<QRPairingView> showPage(const PairingConfig& config,
                                                   std::function<void()> onRegenerate = {},
                                                   std::function<void()> onDone = {})
    {
        auto page =
            std::make_unique<QRPairingView>(config, std::move(onRegenerate), std::move(onDone));
        page->resize(pageWidth, bodyHeight);
        page->show();
        if (!QTest::qWaitForWindowExposed(page.get()))
            qFatal("the page was never shown");
        return page;
    }

private Q_SLOTS:
    // The order matters: the temporary folder must exist and the emulator must be running before
    // the coordinator is built against its URL. The 200 ms retry pause keeps relay retries short.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY2(m_emulator.start(), qPrintable(m_emulator.errorString()));
        m_coordinator = std::make_unique<HandoffCoordinator>(
            PairingStore(m_folder.filePath(u"data"_qs)),
            CacheManager(m_folder.filePath(u"cache"_qs)), m_emulator.baseUrl().toString(),
            u"test-api-key"_qs,
            TransportSettings{.authBaseUrl = m_emulator.baseUrl().toString(),
                              .relayRetryPause = 200ms});
        // Constructing the coordinator must already yield a configuration and write pairing.json
        // to disk.
        QVERIFY(m_coordinator->config());
        QVERIFY(QFile::exists(pairingFile()));
    }

    // Destroys the coordinator while the emulator is still running.
    void cleanupTestCase() { m_coordinator.reset(); }

    // What the phone scans is "pairing.json", byte for byte, in either appearance, and the
    // symbol stays black on white inside the light hairline.
    void symbolCarriesPairingFile_data()
    {
        // Four rows cross an absent or present phone name with light and dark appearance.
        QTest::addColumn<QString>("phoneName");
        QTest::addColumn<bool>("dark");

        QTest::newRow("no phone yet, light") << QString() << false;
        QTest::newRow("no phone yet, dark") << QString() << true;
        QTest::newRow("phone named, light") << u"Pixel 8 Pro"_qs << false;
        QTest::newRow("phone named, dark") << u"Pixel 8 Pro"_qs << true;
    }

    void symbolCarriesPairingFile()
    {
        QFETCH(QString, phoneName);
        QFETCH(bool, dark);

        PairingConfig shown = config();
        QString file = pairingFile();
        // A named configuration is written to its own "named" store, so the shared
        // data/pairing.json stays untouched and the new file supplies the expected bytes.
        if (!phoneName.isEmpty()) {
            shown.pairedPhoneName = phoneName;
            const PairingStore store(m_folder.filePath(u"named"_qs));
            QVERIFY(store.save(shown));
            file = store.filePath();
        }
        // The expected value is the file's bytes, so the decoded payload must match the saved
        // serialisation exactly, including key order and spacing.
        const QByteArray expected = fileBytes(file);

        // Declared before the page, so the page is destroyed while the dark palette is still in
        // place.
        std::optional<ScopedPalette> palette;
        if (dark)
            palette.emplace(ScopedPalette::withWindow(QColor(0x24, 0x27, 0x2E)));
        const std::unique_ptr<QRPairingView> page = showPage(shown);
        // Confirms that the window colour actually switched the page's appearance before any
        // colours are checked.
        QCOMPARE(StudioTheme::colorScheme(*page), dark ? ColorScheme::dark : ColorScheme::light);

        const std::optional<QByteArray> decoded = decodeBlock(*page);
        QVERIFY2(decoded, "zbarimg found no symbol in the block");
        QCOMPARE(*decoded, expected);

        const QJsonObject object = QJsonDocument::fromJson(*decoded).object();
        QCOMPARE(object.contains(u"pairedPhoneName"_qs), !phoneName.isEmpty());
        // The phone name is the one key that comes and goes: 7 keys without it, 8 with it.
        QCOMPARE(object.size(), phoneName.isEmpty() ? 7 : 8);
        QCOMPARE(PairingConfig::fromJson(*decoded), std::optional(shown));

        // Black modules on white, outlined in hairlineLight, whatever the appearance.
        const QImage shot = page->grab().toImage();
        const QRect area = block(*page)->geometry();
        // The 196-pixel symbol plus 12 pixels of padding on each side gives 220 by 220.
        QCOMPARE(area.size(), QSize(196 + 2 * 12, 196 + 2 * 12));
        const int modules = QRCodeImage::encode(shown.toJson())->modules();
        const int margin = QRPairingView::marginModules(modules);
        // For example, 33 modules with a margin of 2 gives 196 / 37, about 5.30 pixels per module.
        const double modulePixels = 196.0 / (modules + 2 * margin);
        // The centre of the top-left finder pattern is dark; the padding beside it white.
        const int finder = 12 + int((margin + 3.5) * modulePixels);
        QVERIFY(isBlack(shot.pixel(area.topLeft() + QPoint(finder, finder))));
        // x = 6 is halfway across the 12-pixel padding, at mid-height.
        QVERIFY(isWhite(shot.pixel(area.topLeft() + QPoint(6, area.height() / 2))));
        // Column 0 of the block is its outline.
        const QRgb outline = shot.pixel(area.topLeft() + QPoint(0, area.height() / 2));
        QVERIFY2(test::coloursNear(outline, StudioTheme::hairlineLight(), 2),
                 qPrintable(QColor(outline).name()));
        // Outside the block the page is in the appearance's own colours.
        const QColor ground = shot.pixelColor(2, 2);
        // Pixel (2, 2) lies in the page's corner, well outside the block.
        QCOMPARE(ground.lightnessF() < 0.5, dark);
    }

    // As in the popover: the page is rebuilt from the coordinator's new configuration, after
    // the click that asked for it has returned.
    void rotatingShowsNewPairing()
    {
        std::unique_ptr<QRPairingView> page;
        int builds = 0;
        // Every build replaces the page and counts itself; the page's rotate callback asks the
        // coordinator to regenerate the pairing.
        const auto build = [&] {
            ++builds;
            page = showPage(config(), [this] { m_coordinator->regeneratePairing(); });
        };
        // Owns the connection, which ends when this object goes out of scope, so later tests'
        // changed signals never reach these locals.
        QObject context;
        connect(
            m_coordinator.get(), &HandoffCoordinator::changed, &context,
            [&] {
                // A rebuild happens only when the configuration actually differs from the one
                // shown, so a changed signal that leaves it the same keeps the page.
                if (page && page->config() != config()) {
                    // The old page is deleted later from the event loop, because this can run
                    // right after its own button's click.
                    page.release()->deleteLater();
                    build();
                }
            },
            Qt::QueuedConnection);
        build();

        const QByteArray before = fileBytes(pairingFile());
        QCOMPARE(decodeBlock(*page), std::optional(before));
        const QString hashBefore = label(*page, "pairHashLabel")->text();
        QCOMPARE(hashBefore, u"E2EE Key · Pair "_qs + pairHashOf(*PairingConfig::fromJson(before)));

        QTest::mouseClick(page->findChild<PlainButton*>(u"rotateButton"_qs), Qt::LeftButton);
        // Spins the event loop until the queued rebuild has happened or the timeout expires.
        QTRY_COMPARE(builds, 2);

        const QByteArray after = fileBytes(pairingFile());
        QVERIFY(after != before);
        QCOMPARE(decodeBlock(*page), std::optional(after));
        const std::optional<PairingConfig> rotated = PairingConfig::fromJson(after);
        QVERIFY(rotated);
        QCOMPARE(*rotated, config());
        const QString hashAfter = label(*page, "pairHashLabel")->text();
        QCOMPARE(hashAfter, u"E2EE Key · Pair "_qs + pairHashOf(*rotated));
        QVERIFY(hashAfter != hashBefore);
        // The pair hash shown is 12 characters long.
        QCOMPARE(pairHashOf(*rotated).size(), 12);
    }

    void buttonsCallTheirActions()
    {
        int regenerated = 0;
        int done = 0;
        const std::unique_ptr<QRPairingView> page = showPage(
            config(), [&] { ++regenerated; }, [&] { ++done; });
        auto* doneButton = page->findChild<QPushButton*>(u"doneButton"_qs);
        auto* rotateButton = page->findChild<PlainButton*>(u"rotateButton"_qs);
        QVERIFY(doneButton && rotateButton);

        // Each button must run only its own callback, never the other one.
        QTest::mouseClick(doneButton, Qt::LeftButton);
        QCOMPARE(done, 1);
        QCOMPARE(regenerated, 0);
        QTest::mouseClick(rotateButton, Qt::LeftButton);
        QCOMPARE(done, 1);
        QCOMPARE(regenerated, 1);
    }

    // A vertical stack spaced 14 and padded 16, centred in a taller body: the title row
    // across the top, then the block, the two names 3 apart, and the rotate button.
    void layout()
    {
        const std::unique_ptr<QRPairingView> page = showPage(config());
        const QLabel* title = label(*page, "pairTitle");
        const QLabel* subtitle = label(*page, "pairSubtitle");
        const QLabel* macName = label(*page, "macNameLabel");
        const QLabel* pairHash = label(*page, "pairHashLabel");
        const QWidget* done = page->findChild<QPushButton*>(u"doneButton"_qs);
        const QWidget* rotate = page->findChild<PlainButton*>(u"rotateButton"_qs);
        const QWidget* symbol = block(*page);
        QVERIFY(title && subtitle && macName && pairHash && done && rotate && symbol);

        // The subtitle and the Done button share the title row, so the row ends at whichever of
        // them reaches lower.
        const int rowBottom = std::max(bottomOf(subtitle), bottomOf(done));
        QCOMPARE(subtitle->y() - bottomOf(title), 2);
        QCOMPARE(symbol->y() - rowBottom, 14);
        QCOMPARE(macName->y() - bottomOf(symbol), 14);
        QCOMPARE(pairHash->y() - bottomOf(macName), 3);
        QCOMPARE(rotate->y() - bottomOf(pairHash), 14);

        QCOMPARE(title->x(), 16);
        QCOMPARE(page->width(), pageWidth);
        QCOMPARE(done->x() + done->width(), pageWidth - 16);
        const int centre = pageWidth / 2;
        for (const QWidget* centred : {symbol, rotate, static_cast<const QWidget*>(pairHash),
                                       static_cast<const QWidget*>(macName)})
            QVERIFY2(std::abs(centred->geometry().center().x() + 1 - centre) <= 1,
                     qPrintable(centred->objectName()));
        // The Done button sits in the middle of the title row's height.
        const int rowTop = std::min(title->y(), done->y());
        // The space above Done within the row equals the space below it, to within one pixel.
        QVERIFY(std::abs((done->y() - rowTop) - (rowBottom - bottomOf(done))) <= 1);

        // Equal free space above and below the stack; none beyond the padding when the
        // page is given its natural height.
        const int above = std::min(title->y(), done->y());
        // With the body at 420, the stack must be centred, so these two gaps differ by at most one
        // pixel.
        const int below = bodyHeight - bottomOf(rotate);
        QVERIFY2(std::abs(above - below) <= 1, qPrintable(u"%1 %2"_qs.arg(above).arg(below)));
        // At its natural height the page has no slack, so the top and bottom gaps fall back to the
        // padding of 16; QTRY waits for the layout to apply the resize.
        page->resize(pageWidth, page->sizeHint().height());
        QTRY_COMPARE(std::min(title->y(), done->y()), 16);
        QCOMPARE(page->height() - bottomOf(rotate), 16);
    }

    // One row per label: object name, expected text, pixel size, weight, and whether the font is
    // fixed pitch.
    void textsAndFonts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        QTest::addColumn<bool>("monospaced");

        const PairingConfig& shown = config();
        QTest::newRow("title") << u"pairTitle"_qs << u"Pair Android Phone"_qs << 14
                               << int(QFont::Bold) << false;
        QTest::newRow("subtitle") << u"pairSubtitle"_qs
                                  << u"Open Vellumtide on Android → + Pair Mac"_qs << 11
                                  << int(QFont::Normal) << false;
        QTest::newRow("computer name")
            << u"macNameLabel"_qs << shown.macName << 12 << int(QFont::DemiBold) << false;
        QTest::newRow("pair hash")
            << u"pairHashLabel"_qs << u"E2EE Key · Pair "_qs + pairHashOf(shown) << 11
            << int(QFont::Normal) << true;
    }

    void textsAndFonts()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        QFETCH(bool, monospaced);

        const std::unique_ptr<QRPairingView> page = showPage(config());
        const QLabel* shown = page->findChild<QLabel*>(name);
        QVERIFY(shown);
        QCOMPARE(shown->text(), text);
        // Plain text, so any markup characters in a name are shown literally.
        QCOMPARE(shown->textFormat(), Qt::PlainText);
        QCOMPARE(shown->font().pixelSize(), pixelSize);
        QCOMPARE(int(shown->font().weight()), weight);
        // QFontInfo reports the font actually matched, so this checks the rendered face and not
        // only the requested family.
        QCOMPARE(QFontInfo(shown->font()).fixedPitch(), monospaced);
    }

    void buttonsLook()
    {
        const std::unique_ptr<QRPairingView> page = showPage(config());
        const auto* done = page->findChild<QPushButton*>(u"doneButton"_qs);
        QVERIFY(done);
        QCOMPARE(done->text(), u"Done"_qs);
        // Done keeps its frame, unlike the rotate button, which has no background.
        QVERIFY(!done->isFlat());
        QCOMPARE(done->font().pixelSize(), 11);

        auto* rotate = page->findChild<PlainButton*>(u"rotateButton"_qs);
        QVERIFY(rotate);
        QCOMPARE(rotate->text(), u"Rotate Pairing Key"_qs);
        QCOMPARE(rotate->buttonStyle().font.pixelSize(), 11);
        QCOMPARE(rotate->buttonStyle().font.weight(), QFont::Medium);
        QCOMPARE(rotate->buttonStyle().background, std::nullopt);
        // Its letters are drawn in studioTeal.
        const QImage drawn = rotate->grab().toImage();
        bool teal = false;
        // The scan stops at the first pixel within 2 of studioTeal.
        for (int y = 0; y < drawn.height() && !teal; ++y)
            for (int x = 0; x < drawn.width() && !teal; ++x)
                teal = test::coloursNear(drawn.pixel(x, y), StudioTheme::studioTeal(), 2);
        QVERIFY(teal);
    }

    // A computer name wider than the popover wraps under the code instead of widening the
    // page; the code itself is unchanged.
    void longComputerNameWraps()
    {
        PairingConfig named = config();
        named.macName = u"Studio workstation in the north wing, second floor, room 214"_qs;
        const std::unique_ptr<QRPairingView> page = showPage(named);
        QVERIFY(page->minimumSizeHint().width() <= pageWidth);
        QCOMPARE(page->width(), pageWidth);
        const QLabel* macName = label(*page, "macNameLabel");
        QCOMPARE(macName->text(), named.macName);
        // The name fits within the page minus 16 of padding on each side, and at least two lines
        // tall shows that it wrapped.
        QVERIFY(macName->width() <= pageWidth - 2 * 16);
        QVERIFY(macName->height() >= 2 * QFontMetrics(macName->font()).lineSpacing());
        // The symbol still carries the configuration's JSON, unaffected by the wrapping.
        QCOMPARE(decodeBlock(*page), std::optional(named.toJson()));
    }

    // A configuration too long for any QR version: no block, everything else stays.
    void noSymbolForOversizedConfiguration()
    {
        PairingConfig oversized = config();
        // 5000 one-byte characters is more than the 2331 bytes of the largest version in the
        // quietZone data.
        oversized.macName = QString(5000, u'm');
        QVERIFY(!QRPairingView::symbolImage(oversized.toJson()));

        int regenerated = 0;
        int done = 0;
        const std::unique_ptr<QRPairingView> page = showPage(
            oversized, [&] { ++regenerated; }, [&] { ++done; });
        // No block is created, but every other widget below is still present.
        QCOMPARE(block(*page), nullptr);
        QCOMPARE(label(*page, "pairTitle")->text(), u"Pair Android Phone"_qs);
        QCOMPARE(label(*page, "pairSubtitle")->text(),
                 u"Open Vellumtide on Android → + Pair Mac"_qs);
        QCOMPARE(label(*page, "macNameLabel")->text(), oversized.macName);
        // The long name does not widen the page past the popover.
        QVERIFY(page->minimumSizeHint().width() <= pageWidth);
        QCOMPARE(page->width(), pageWidth);
        QCOMPARE(label(*page, "pairHashLabel")->text(),
                 u"E2EE Key · Pair "_qs + pairHashOf(oversized));

        auto* doneButton = page->findChild<QPushButton*>(u"doneButton"_qs);
        auto* rotateButton = page->findChild<PlainButton*>(u"rotateButton"_qs);
        QVERIFY(doneButton && rotateButton);
        // Both buttons stay visible and still call their actions without a symbol.
        QVERIFY(doneButton->isVisible() && rotateButton->isVisible());
        QTest::mouseClick(doneButton, Qt::LeftButton);
        QTest::mouseClick(rotateButton, Qt::LeftButton);
        QCOMPARE(done, 1);
        QCOMPARE(regenerated, 1);
    }

    // The symbol is fitted into 196 pixels and the block adds 12 of white: the image gets
    // just enough white modules that the white all round is at least four modules wide.
    void quietZone_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("modules"); // smallest version at level M, byte mode
        QTest::addColumn<int>("margin");
        QTest::addColumn<bool>("decodable"); // modules large enough for zbarimg

        // Version 1: a margin of 3 makes a module 196 / 27 ≈ 7.26 pixels, and 12 / 7.26 + 3 ≈ 4.65
        // modules of white; a margin of 2 would give 12 / 7.84 + 2 ≈ 3.53.
        QTest::newRow("1 byte, version 1") << 1 << 21 << 3 << true;
        QTest::newRow("14 bytes, version 1 full") << 14 << 21 << 3 << true;
        QTest::newRow("15 bytes, version 2") << 15 << 25 << 3 << true;
        QTest::newRow("42 bytes, version 3") << 42 << 29 << 2 << true;
        QTest::newRow("43 bytes, version 4") << 43 << 33 << 2 << true;
        QTest::newRow("213 bytes, version 10") << 213 << 57 << 1 << true;
        // From version 13 the 12-pixel padding alone is enough: 196 / 69 ≈ 2.84 pixels per module,
        // and 12 / 2.84 ≈ 4.22.
        QTest::newRow("331 bytes, version 13") << 331 << 69 << 0 << true;
        QTest::newRow("332 bytes, version 14") << 332 << 73 << 0 << true;
        // At 177 modules a module is only about 1.1 pixels in the block, too small for zbarimg, so
        // only the sizes are checked.
        QTest::newRow("2331 bytes, version 40") << 2331 << 177 << 0 << false;
    }

    void quietZone()
    {
        QFETCH(int, length);
        QFETCH(int, modules);
        QFETCH(int, margin);
        QFETCH(bool, decodable);

        const QByteArray message = messageOfLength(length);
        const std::optional<QRCodeImage> code = QRCodeImage::encode(message);
        QVERIFY(code);
        QCOMPARE(code->modules(), modules);
        QCOMPARE(QRPairingView::marginModules(modules), margin);

        const std::optional<QImage> image = QRPairingView::symbolImage(message);
        QVERIFY(image);
        // The image is the symbol plus the margin on both sides, each module drawn pixelsPerModule
        // pixels square.
        const int side = (modules + 2 * margin) * QRPairingView::pixelsPerModule;
        QCOMPARE(image->size(), QSize(side, side));
        // White margin, then the top-left finder pattern's dark corner.
        const int corner = margin * QRPairingView::pixelsPerModule;
        if (margin > 0)
            QVERIFY(isWhite(image->pixel(corner - 1, corner - 1)));
        // The first pixel after the margin is the finder pattern's dark corner, and the last pixel
        // before it is white.
        QVERIFY(isBlack(image->pixel(corner, corner)));

        // In the block, a module is 196 / (modules + 2 margin) pixels: the padding plus the
        // margin covers four of them, and one white module fewer would not.
        const auto whiteAround = [&](int m) {
            const double module = double(QRCodeBlock::symbolSide) / (modules + 2 * m);
            // This simplifies to 12 / module + m: the padding measured in modules plus the white
            // modules added.
            return (QRCodeBlock::padding + m * module) / module;
        };
        QVERIFY(whiteAround(margin) >= 4.0);
        if (margin > 0)
            QVERIFY(whiteAround(margin - 1) < 4.0);

        if (decodable) {
            // Decodes the block as it draws itself, scaled to its symbol side, to confirm that the
            // chosen margin leaves it readable.
            QRCodeBlock shownBlock(*image);
            QCOMPARE(decode(shownBlock.grab().toImage()), std::optional(message));
        }
    }

    void quietZoneAboveAnyVersion()
    {
        // One byte past the version 40 row, so encoding fails and symbolImage returns nothing.
        QVERIFY(!QRCodeImage::encode(messageOfLength(2332)));
        QVERIFY(!QRPairingView::symbolImage(messageOfLength(2332)));
    }
};

// Creates the application that the widget tests need and runs every private slot in declaration
// order; the moc include is needed because the Q_OBJECT class is defined in this file.
QTEST_MAIN(TestQRPairingView)
#include "tst_qrpairingview.moc"
