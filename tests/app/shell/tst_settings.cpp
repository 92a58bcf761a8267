/*
 * Checks that Settings reads its values from a file of [section] key=value lines at a given path,
 * treats blank, mistyped or out-of-range values as unset, and writes changed choices back at once
 * without losing keys it did not touch. Each test writes its text through file() into a temporary
 * folder. It then builds a Settings on that path and compares each getter with the expected value.
 */
#include "shell/Settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vellumtide;

class SettingsTest final : public QObject
{
    Q_OBJECT

private:
    // Shared by every test function for as long as the test object lives. file() always writes the
    // same name in it, so each call replaces the text left by the previous test.
    QTemporaryDir m_folder;
    // Opens with Truncate so that no earlier text survives. A failed open or write ends the whole
    // run. out closes when the function returns, so the bytes are on disk before the caller hands
    // the path to Settings.
    QString file(const QByteArray& content)
    {
        const QString path = m_folder.filePath(u"Vellumtide.conf"_qs);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) < 0)
            qFatal("cannot write the settings file");
        return path;
    }

private Q_SLOTS:
    // A path that does not exist is not an error. Each optional getter comes back empty.
    void missingFileGivesDefaults()
    {
        const Settings settings(m_folder.filePath(u"absent.conf"_qs));
        QCOMPARE(settings.rtdbUrl(), std::nullopt);
        QCOMPARE(settings.firebaseApiKey(), std::nullopt);
        QCOMPARE(settings.authBaseUrl(), std::nullopt);
        // The port getter returns a plain number rather than an optional, so 0 stands for unset
        // here and in every data row below.
        QCOMPARE(settings.listeningPort(), quint16(0));
        QCOMPARE(settings.autoCopyToClipboard(), std::nullopt);
        QCOMPARE(settings.hudDurationSeconds(), std::nullopt);
    }

    // Each row pairs a file's text with what each getter must return. An empty optional means the
    // setting counts as not set.
    void readsWhatTheUserWrote_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<std::optional<QString>>("rtdbUrl");
        QTest::addColumn<std::optional<QString>>("apiKey");
        QTest::addColumn<std::optional<QString>>("authBase");
        QTest::addColumn<int>("port");
        QTest::addColumn<std::optional<bool>>("autoCopy");
        QTest::addColumn<std::optional<double>>("duration");

        QTest::newRow("all set")
            << QByteArray("[relay]\ndatabaseUrl=https://example-rtdb.test\nwebApiKey=AIzaKey\n"
                          "authBaseUrl=http://127.0.0.1:9099\n"
                          "[network]\nlisteningPort=53317\n"
                          "[handoffs]\nautoCopyToClipboard=false\ncardDurationSeconds=2.5\n")
            << std::optional(u"https://example-rtdb.test"_qs) << std::optional(u"AIzaKey"_qs)
            << std::optional(u"http://127.0.0.1:9099"_qs) << 53317 << std::optional(false)
            << std::optional(2.5);
        // The key is treated unlike the URLs. An empty webApiKey is kept as a present empty
        // string, while an empty databaseUrl or authBaseUrl reads as unset.
        QTest::newRow("empty key turns the relay off, empty URLs are unset")
            << QByteArray("[relay]\ndatabaseUrl=\nwebApiKey=\nauthBaseUrl=\n")
            << std::optional<QString>() << std::optional(QString()) << std::optional<QString>() << 0
            << std::optional<bool>() << std::optional<double>();
        // Text where a number or a boolean belongs is dropped rather than converted. The port
        // falls back to 0 and both handoff values are unset.
        QTest::newRow("values that are not their type")
            << QByteArray("[network]\nlisteningPort=http\n"
                          "[handoffs]\nautoCopyToClipboard=maybe\ncardDurationSeconds=soon\n")
            << std::optional<QString>() << std::optional<QString>() << std::optional<QString>() << 0
            << std::optional<bool>() << std::optional<double>();
        // 70000 is above the largest 16-bit port, 65535, and a negative duration is refused. Both
        // read as unset.
        QTest::newRow("out of range")
            << QByteArray("[network]\nlisteningPort=70000\n[handoffs]\ncardDurationSeconds=-3\n")
            << std::optional<QString>() << std::optional<QString>() << std::optional<QString>() << 0
            << std::optional<bool>() << std::optional<double>();
        // Both values parse as numbers and are still refused: a negative port and an infinite
        // duration.
        QTest::newRow("not a number, infinity")
            << QByteArray("[network]\nlisteningPort=-1\n[handoffs]\ncardDurationSeconds=inf\n")
            << std::optional<QString>() << std::optional<QString>() << std::optional<QString>() << 0
            << std::optional<bool>() << std::optional<double>();
    }

    void readsWhatTheUserWrote()
    {
        QFETCH(QByteArray, content);
        QFETCH(std::optional<QString>, rtdbUrl);
        QFETCH(std::optional<QString>, apiKey);
        QFETCH(std::optional<QString>, authBase);
        QFETCH(int, port);
        QFETCH(std::optional<bool>, autoCopy);
        QFETCH(std::optional<double>, duration);
        // file() rewrites the shared file for this row before Settings reads it.
        const Settings settings(file(content));
        QCOMPARE(settings.rtdbUrl(), rtdbUrl);
        QCOMPARE(settings.firebaseApiKey(), apiKey);
        QCOMPARE(settings.authBaseUrl(), authBase);
        QCOMPARE(settings.listeningPort(), port);
        QCOMPARE(settings.autoCopyToClipboard(), autoCopy);
        QCOMPARE(settings.hudDurationSeconds(), duration);
    }

    // Each setter must write to disk immediately. A second Settings on the same path, opened while
    // the first still lives, must see both new values and the webApiKey that neither setter
    // touched.
    void choicesAreWrittenAtOnceAndKeepTheRest()
    {
        const QString path = file("[relay]\nwebApiKey=AIzaKey\n");
        Settings settings(path);
        settings.setAutoCopyToClipboard(false);
        settings.setHudDurationSeconds(9.5);

        // Another reader (the next start) sees them without this object going away.
        const Settings next(path);
        QCOMPARE(next.autoCopyToClipboard(), std::optional(false));
        QCOMPARE(next.hudDurationSeconds(), std::optional(9.5));
        QCOMPARE(next.firebaseApiKey(), std::optional(u"AIzaKey"_qs));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so these file tests need no display.
QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
