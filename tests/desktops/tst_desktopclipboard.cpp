// The built program under a real Wayland compositor (run by support/run-in-wayland.sh, which
// names it in VELLUMTIDE_COMPOSITOR), on Qt's X11 platform through XWayland, while a Wayland
// terminal holds the keyboard focus: each kind of handoff reaches the clipboard that Wayland
// programs read, with its types, and the program says it copied only what is there.

#include "../app/shell/ShellTestKit.h"
#include "support/PhoneEnvelope.h"
#include "support/ProgramProcess.h"
#include "support/WlClipboard.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>
#include <QTest>

#include <memory>

using namespace vellumtide;
using namespace vellumtide::test;

namespace {

// What wl-paste, a Wayland program, reads from the clipboard.
std::optional<QByteArray> wlPaste(const QStringList& arguments)
{
    return runWlClipboard(QStringLiteral("wl-paste"), arguments);
}

QStringList offeredTypes()
{
    const auto listed = wlPaste({QStringLiteral("--list-types")});
    if (!listed)
        return {};
    return QString::fromUtf8(*listed).split(u'\n', Qt::SkipEmptyParts);
}

// The clipboard's bytes of `type` once they satisfy `expected`, read again while they do
// not (the copy is under way); what was read last when the time is up.
QByteArray awaitClipboard(const QString& type,
                          const std::function<bool(const QByteArray&)>& expected)
{
    QDeadlineTimer deadline(std::chrono::seconds(60));
    QByteArray last;
    while (!deadline.hasExpired()) {
        if (const auto bytes =
                wlPaste({QStringLiteral("--no-newline"), QStringLiteral("--type"), type})) {
            last = *bytes;
            if (expected(last))
                return last;
        }
        QTest::qWait(50);
    }
    return last;
}

QByteArray jpegPhoto(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

} // namespace

class TestDesktopClipboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_compositor = qEnvironmentVariable("VELLUMTIDE_COMPOSITOR");
        QVERIFY2(!m_compositor.isEmpty(), "run under tests/support/run-in-wayland.sh");
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), "no Wayland session");
        // The program as it runs in a Wayland session: on X11, through XWayland.
        qputenv("QT_QPA_PLATFORM", "xcb");
        m_home = std::make_unique<ShellHome>();
        m_home->writeSettings();
        m_program = std::make_unique<ProgramProcess>(programPath, m_home->path());
        m_program->start();
        m_port = m_program->listeningPort();
        QVERIFY2(m_port, qPrintable(m_program->output()));
        QVERIFY(m_home->pairing());
    }

    void cleanupTestCase() { m_program.reset(); }

    void handoffReachesWaylandClipboard_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("readType");
        QTest::addColumn<QStringList>("types");

        const QStringList textTypes{u"text/plain;charset=utf-8"_qs, u"text/plain"_qs};
        QTest::newRow("text") << int(HandoffKind::text)
                              << QByteArray("Grüße from the phone, to a Wayland desktop")
                              << QString() << u"text/plain;charset=utf-8"_qs << textTypes;
        QTest::newRow("code") << int(HandoffKind::otp) << QByteArray("482913") << QString()
                              << u"text/plain;charset=utf-8"_qs
                              << textTypes + QStringList{u"x-kde-passwordManagerHint"_qs};
        QTest::newRow("image") << int(HandoffKind::photo) << jpegPhoto(QSize(64, 48))
                               << u"image/jpeg"_qs << u"image/png"_qs
                               << QStringList{u"image/png"_qs, u"image/jpeg"_qs,
                                              u"text/uri-list"_qs,
                                              u"x-special/gnome-copied-files"_qs};
    }

    void handoffReachesWaylandClipboard()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, payload);
        QFETCH(QString, mimeType);
        QFETCH(QString, readType);
        QFETCH(QStringList, types);

        const bool isImage = !mimeType.isEmpty();
        Seal seal{.kind = static_cast<HandoffKind>(kind), .plaintext = payload};
        if (isImage) {
            seal.mimeType = mimeType;
            seal.filename = u"photo.jpg"_qs;
        }
        QVERIFY(postToReceiver(*m_port, sealFor(*m_home->pairing(), seal)));

        const auto matches = [&](const QByteArray& bytes) {
            if (!isImage)
                return bytes == payload;
            return QImage::fromData(bytes, "PNG").size() == QSize(64, 48);
        };
        const QByteArray read = awaitClipboard(readType, matches);
        QVERIFY2(matches(read), qPrintable(u"%1 read as %2: %3"_qs.arg(
                                    m_compositor, readType, QString::fromUtf8(read.left(80)))));
        const QStringList offered = offeredTypes();
        for (const QString& type : types)
            QVERIFY2(offered.contains(type), qPrintable(u"%1 lacks %2 (offers %3)"_qs.arg(
                                                 m_compositor, type, offered.join(u", "))));
        if (isImage) {
            const auto original = wlPaste({u"--type"_qs, mimeType});
            QVERIFY(original);
            QCOMPARE(*original, payload);
        }
        // The program says so once it has read the copy back.
        QVERIFY2(m_program->waitForOutput(u"copied "_qs + seal.id + u" (read back)"_qs),
                 qPrintable(m_program->output()));
        QVERIFY(!m_program->output().contains(u"not copied: "_qs + seal.id));
        qInfo("%s: %s on the Wayland clipboard as %s", qPrintable(m_compositor),
              QTest::currentDataTag(), qPrintable(offered.join(u", ")));
    }

private:
    QString m_compositor;
    std::unique_ptr<ShellHome> m_home;
    std::unique_ptr<ProgramProcess> m_program;
    std::optional<quint16> m_port;
};

QTEST_GUILESS_MAIN(TestDesktopClipboard)
#include "tst_desktopclipboard.moc"
