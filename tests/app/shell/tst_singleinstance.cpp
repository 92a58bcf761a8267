// Where the single-instance lock lives: the user's folder as found on disk, and the name
// each display gets in it.
#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vellumtide;

namespace {

// The mode's bits for owner, group and others.
QFile::Permissions permissionsOf(const QString& path)
{
    // Qt's ReadUser, WriteUser and ExeUser flags follow the current user rather than the mode, so
    // they are masked out and only the nine mode bits are compared.
    constexpr QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    return QFileInfo(path).permissions() & modeBits;
}

// Why `result` failed, for a message (error() is only there on failure).
QByteArray failure(const Result<QString, QString>& result)
{
    // Empty on success, so QVERIFY2 gets a usable message in either case.
    return result ? QByteArray() : result.error().toLocal8Bit();
}

// The same as mode 0700.
constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

class TestSingleInstance final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the DISPLAY and WAYLAND_DISPLAY values and the expected key; an empty key
    // means the name must be hashed. An X11 name is reduced to host and display number, so ":0.1"
    // becomes ":0" and "unix:3.0" becomes ":3". X11 wins when both are set. Brackets, slashes and
    // non-ASCII characters each become one "_", and forms that do not parse are kept as written.
    void displayKey_data()
    {
        QTest::addColumn<QString>("x11");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("key");
        QTest::newRow("X11") << u":0"_qs << QString() << u":0"_qs;
        QTest::newRow("X11 screen") << u":0.1"_qs << QString() << u":0"_qs;
        QTest::newRow("X11 over the unix socket") << u"unix:3.0"_qs << QString() << u":3"_qs;
        QTest::newRow("X11 forwarded") << u"localhost:10.0"_qs << QString() << u"localhost:10"_qs;
        // The number is taken after the last colon, so the IPv6 colons stay in the host and only
        // the brackets are replaced.
        QTest::newRow("X11 on an IPv6 host: the last colon counts")
            << u"[::1]:2.0"_qs << QString() << u"_::1_:2"_qs;
        // Only the exact host "unix" maps to the local form. A longer name that merely starts with
        // it is kept.
        QTest::newRow("X11 host named unix-like")
            << u"unixbox:1"_qs << QString() << u"unixbox:1"_qs;
        QTest::newRow("X11 number not a number, kept") << u":0a"_qs << QString() << u":0a"_qs;
        QTest::newRow("X11 screen not a number, kept") << u":0.x"_qs << QString() << u":0.x"_qs;
        QTest::newRow("X11 two screens, kept") << u":0.1.2"_qs << QString() << u":0.1.2"_qs;
        QTest::newRow("X11 without a number, kept") << u"host:"_qs << QString() << u"host:"_qs;
        QTest::newRow("XWayland beside Wayland") << u":1"_qs << u"wayland-0"_qs << u":1"_qs;
        QTest::newRow("Wayland alone") << QString() << u"wayland-0"_qs << u"wayland-0"_qs;
        QTest::newRow("Wayland by path")
            << QString() << u"/run/user/1000/wayland-1"_qs << u"_run_user_1000_wayland-1"_qs;
        // The emoji is one code point but two UTF-16 units, and it still gives a single "_".
        QTest::newRow("Wayland, one mark for each character")
            << QString() << u"wayland-\U0001F600é"_qs << u"wayland-__"_qs;
        // When neither variable is set, the key is the fixed name "none".
        QTest::newRow("no display") << QString() << QString() << u"none"_qs;
        // ".." would name the parent folder, so it is hashed. The empty expected key selects the
        // hashed check.
        QTest::newRow("dots only, hashed") << QString() << u".."_qs << QString();
    }

    void displayKey()
    {
        QFETCH(QString, x11);
        QFETCH(QString, wayland);
        QFETCH(QString, key);
        const QString made = SingleInstance::displayKey(x11, wayland);
        // Hashed keys are 32 characters and must not start with a dot, so they can never be "." or
        // ".." or a hidden file.
        if (key.isEmpty()) {
            // A name that could not be a file of its own is hashed.
            QCOMPARE(made.size(), 32);
            QVERIFY(!made.startsWith(u'.'));
        } else {
            QCOMPARE(made, key);
        }
    }

    // A 215-character Wayland path, 15 for the folder plus 200 letters, is hashed down to 32
    // characters. Adding one more character must change the key.
    void longDisplayNamesStayShort()
    {
        const QString path = u"/run/user/1000/"_qs + QString(200, u'w');
        const QString key = SingleInstance::displayKey(QString(), path);
        QCOMPARE(key.size(), 32);
        QVERIFY(key != SingleInstance::displayKey(QString(), path + u'x'));
    }

    // privateFolder creates vellumtide-<uid> under the parent with mode 0700. A second call must
    // return the same path without an error.
    void madePrivateWhenMissing()
    {
        QTemporaryDir parent;
        const auto folder = SingleInstance::privateFolder(parent.path(), ::getuid());
        QVERIFY2(folder, failure(folder).constData());
        QCOMPARE(*folder, QDir(parent.path()).filePath(u"vellumtide-%1"_qs.arg(::getuid())));
        QVERIFY(QFileInfo(*folder).isDir());
        QCOMPARE(permissionsOf(*folder), ownerOnly);
        // Found again as it is.
        const auto again = SingleInstance::privateFolder(parent.path(), ::getuid());
        QVERIFY2(again, failure(again).constData());
        QCOMPARE(*again, *folder);
    }

    // An existing folder with mode 0777 is accepted, and its mode is reduced to 0700.
    void loosenedModeIsTightened()
    {
        QTemporaryDir parent;
        const QString path = QDir(parent.path()).filePath(u"vellumtide-%1"_qs.arg(::getuid()));
        QVERIFY(QDir().mkdir(path));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
        const auto folder = SingleInstance::privateFolder(parent.path(), ::getuid());
        QVERIFY2(folder, failure(folder).constData());
        QCOMPARE(permissionsOf(path), ownerOnly);
    }

    void refused_data()
    {
        // Each row gives what is placed at the folder's name and words the error must contain.
        QTest::addColumn<QString>("planted"); // what stands at the folder's name
        QTest::addColumn<QString>("reason");
        QTest::newRow("link to a folder") << u"link"_qs << u"is not a folder"_qs;
        QTest::newRow("file") << u"file"_qs << u"is not a folder"_qs;
        QTest::newRow("another user's folder") << u"foreign"_qs << u"belongs to another user"_qs;
    }

    void refused()
    {
        QFETCH(QString, planted);
        QFETCH(QString, reason);
        QTemporaryDir parent;
        // In the foreign row the uid asked for is one more than the real one. The folder is still
        // made by this user, so its owner differs from the one asked for.
        const uint owner = planted == u"foreign"_qs ? ::getuid() + 1 : ::getuid();
        const QString path = QDir(parent.path()).filePath(u"vellumtide-%1"_qs.arg(owner));
        // elsewhere is made writable by others so that any change of its mode made through the
        // link would show.
        const QString elsewhere = QDir(parent.path()).filePath(u"elsewhere"_qs);
        QVERIFY(QDir().mkdir(elsewhere));
        QVERIFY(QFile::setPermissions(elsewhere, QFile::permissions(elsewhere) | QFile::ReadOther |
                                                     QFile::WriteOther | QFile::ExeOther));
        const QFile::Permissions elsewhereBefore = QFile::permissions(elsewhere);
        if (planted == u"link"_qs) {
            // A symlink with the folder's name, pointing to elsewhere.
            QVERIFY(QFile::link(elsewhere, path));
        } else if (planted == u"file"_qs) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            // Owned by this user, which is not the owner asked for.
            QVERIFY(QDir().mkdir(path));
        }
        const auto folder = SingleInstance::privateFolder(parent.path(), owner);
        // Each planted case must fail. error() is read only after the failure has been confirmed.
        QVERIFY(!folder);
        QVERIFY2(folder.error().contains(reason), qPrintable(folder.error()));
        // Nothing done through the link.
        QCOMPARE(QFile::permissions(elsewhere), elsewhereBefore);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
