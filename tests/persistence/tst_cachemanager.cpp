/*
 * Tests CacheManager, which stores image bytes under an id in one folder and later prunes entries
 * whose modification time is older than a maximum age. Helpers write raw files, stamp modification
 * times relative to the fixed instant now, create symbolic links and list a whole tree sorted.
 * With them each slot can compare the folder before and after. Saving is checked for naming by
 * MIME type, permissions, replacement and refused ids. Pruning is checked for its age boundary,
 * preserved paths, links, hidden entries, whole folders and its returned count.
 */
#include "persistence/CacheManager.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace vellumtide;
using test::ScopedEnvironment;

namespace {

// Seconds in a day, as a double because the maximum age is given in seconds and the boundary rows
// add fractions of a second.
constexpr double day = 86400;
// A fixed instant handed to pruneExpired, so ages set by setAge are exact whatever the real clock
// reads.
const QDateTime now = QDateTime::fromMSecsSinceEpoch(Q_INT64_C(1718000000123), Qt::UTC);

bool writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the modification time of `path` itself (not of a link's target) to `secondsAgo`
// before `now`.
bool setAge(const QString& path, double secondsAgo)
{
    // Example: secondsAgo = day + 0.001 gives a time 86400001 ms before now.
    const qint64 ms = now.toMSecsSinceEpoch() - static_cast<qint64>(secondsAgo * 1000);
    // Splits the milliseconds into whole seconds and nanoseconds, the form utimensat takes.
    const timespec when{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    const timespec times[2] = {when, when};
    // The same time is used for access and modification; AT_SYMLINK_NOFOLLOW stamps a link itself,
    // which lets linkEntries age links independently of their targets.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
           0;
}

bool makeAgedFile(const QString& path, double secondsAgo)
{
    // Short-circuits, so the age is only set once the write succeeded.
    return writeRaw(path, "bytes") && setAge(path, secondsAgo);
}

bool makeLink(const QString& target, const QString& link)
{
    return QFile::link(target, link);
}

// Every path under `root`, relative to it, sorted.
QStringList everything(const QString& root)
{
    QStringList paths;
    // Hidden and System include dot entries and special files; without FollowSymlinks the walk
    // does not descend into linked folders, so targets outside the tree stay out of the list.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(root).relativeFilePath(it.next());
    // Sorted, so comparisons with literal lists do not depend on directory order.
    paths.sort();
    return paths;
}

} // namespace

class TestCacheManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Construction creates every missing level of the folder; the second argument is the maximum
    // age in seconds, and leaving it out gives 86400.
    void constructionCreatesTheFolder()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath(u"x/y/cache"_qs);
        const CacheManager cache(folder, 60);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(cache.cacheDirectory(), folder);
        QCOMPARE(cache.maxAgeSeconds(), 60.0);
        const CacheManager again(folder);
        QCOMPARE(again.maxAgeSeconds(), 86400.0);
    }

    // With no folder given, the cache is a Vellumtide folder under XDG_CACHE_HOME, created on
    // construction; ScopedEnvironment restores the variable when the slot ends.
    void defaultFolderIsInTheCacheHome()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const ScopedEnvironment cacheHome("XDG_CACHE_HOME", QFile::encodeName(home.path()));
        const CacheManager cache;
        QCOMPARE(cache.cacheDirectory(), home.filePath(u"Vellumtide"_qs));
        QVERIFY(QFileInfo(cache.cacheDirectory()).isDir());
    }

    // The extension follows the MIME type case-insensitively: jpeg and jpg give .jpg, webp gives
    // .webp, and anything else falls back to .png. That fallback covers absent, empty, padded or
    // parameterised types.
    void extensionFromMimeType_data()
    {
        QTest::addColumn<std::optional<QString>>("mimeType");
        QTest::addColumn<QString>("fileName");

        QTest::newRow("jpeg") << std::optional(u"image/jpeg"_qs) << u"id.jpg"_qs;
        QTest::newRow("JPEG in capitals") << std::optional(u"IMAGE/JPEG"_qs) << u"id.jpg"_qs;
        QTest::newRow("jpg") << std::optional(u"image/jpg"_qs) << u"id.jpg"_qs;
        QTest::newRow("webp") << std::optional(u"Image/WebP"_qs) << u"id.webp"_qs;
        QTest::newRow("png") << std::optional(u"image/png"_qs) << u"id.png"_qs;
        QTest::newRow("gif") << std::optional(u"image/gif"_qs) << u"id.png"_qs;
        QTest::newRow("absent") << std::optional<QString>() << u"id.png"_qs;
        QTest::newRow("empty") << std::optional(QString()) << u"id.png"_qs;
        QTest::newRow("leading blank") << std::optional(u" image/jpeg"_qs) << u"id.png"_qs;
        QTest::newRow("with parameter") << std::optional(u"image/jpeg; q=1"_qs) << u"id.png"_qs;
    }

    void extensionFromMimeType()
    {
        QFETCH(std::optional<QString>, mimeType);
        QFETCH(QString, fileName);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const CacheManager cache(folder.path());

        // Sixteen bytes including an embedded NUL, so the length is passed explicitly; the saved
        // file must hold every one of them.
        const QByteArray data("\x89PNG\r\n\x1a\n\0payload", 16);
        const auto saved = cache.saveImage(data, u"id"_qs, mimeType);
        QVERIFY(saved);
        QCOMPARE(*saved, folder.filePath(fileName));
        QVERIFY(QFileInfo(*saved).isAbsolute());
        QCOMPARE(readFile(*saved), data);
        // Only the final file may remain, with no temporary beside it.
        QCOMPARE(everything(folder.path()), QStringList{fileName});
    }

    void savedImagesArePrivate()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const CacheManager cache(folder.path());
        // Clearing the umask shows the 0600 mode is set by CacheManager itself rather than left to
        // the process mask; the old mask is restored straight after saving.
        const mode_t previous = ::umask(0);
        const auto saved = cache.saveImage("image", u"photo"_qs, u"image/jpeg"_qs);
        ::umask(previous);
        QVERIFY(saved);
        struct stat status
        {};
        QVERIFY(::stat(QFile::encodeName(*saved).constData(), &status) == 0);
        // Masking with 07777 drops the file type bits and keeps the permission, setuid, setgid and
        // sticky bits.
        QCOMPARE(status.st_mode & 07777, mode_t{0600});
    }

    // The same id with the same type overwrites the content, while a different type under the same
    // id adds a second file beside the first.
    void sameIdReplacesSameType()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const CacheManager cache(folder.path());
        QVERIFY(cache.saveImage("first", u"a"_qs, u"image/png"_qs));
        QVERIFY(cache.saveImage("second", u"a"_qs, u"image/png"_qs));
        QCOMPARE(everything(folder.path()), QStringList{u"a.png"_qs});
        QCOMPARE(readFile(folder.filePath(u"a.png"_qs)), QByteArray("second"));

        QVERIFY(cache.saveImage("jpeg", u"b"_qs, u"image/jpeg"_qs));
        QVERIFY(cache.saveImage("webp", u"b"_qs, u"image/webp"_qs));
        QCOMPARE(everything(folder.path()), (QStringList{u"a.png"_qs, u"b.jpg"_qs, u"b.webp"_qs}));
    }

    // Each id would escape the folder, name the folder itself, embed a NUL or start with a dot,
    // which pruning would never remove.
    void refusedIdsWriteNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << u"."_qs;
        QTest::newRow("two dots") << u".."_qs;
        QTest::newRow("hidden, never pruned") << u".a"_qs;
        QTest::newRow("hidden, three dots") << u"...png"_qs;
        QTest::newRow("parent then name") << u"../a"_qs;
        QTest::newRow("slash inside") << u"a/b"_qs;
        QTest::newRow("absolute") << u"/tmp/evil"_qs;
        QTest::newRow("trailing slash") << u"a/"_qs;
        QTest::newRow("NUL inside") << QString(u"a\0b"_qs);
    }

    void refusedIdsWriteNothing()
    {
        QFETCH(QString, id);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The cache sits two levels below the root so everything can catch a file written into a
        // parent through an id like ../a.
        QVERIFY(QDir(root.path()).mkpath(u"cache/sub"_qs));
        const CacheManager cache(root.filePath(u"cache/sub"_qs));
        const QStringList before = everything(root.path());

        const auto saved = cache.saveImage("data", id, u"image/png"_qs);
        QVERIFY(!saved);
        // Refusal is an EINVAL error in the file domain, and the whole tree under the root must be
        // unchanged afterwards.
        QCOMPARE(saved.error().domain, errordomain::file);
        QCOMPARE(saved.error().code, EINVAL);
        QCOMPARE(everything(root.path()), before);
    }

    void saveIntoDeletedFolderFails()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const CacheManager cache(root.filePath(u"cache"_qs));
        QVERIFY(QDir(cache.cacheDirectory()).removeRecursively());
        // Saving does not recreate a removed folder: it fails with ENOENT and the folder stays
        // gone; the empty braces pass no MIME type.
        const auto saved = cache.saveImage("data", u"a"_qs, {});
        QVERIFY(!saved);
        QCOMPARE(saved.error().code, ENOENT);
        QVERIFY(!QFileInfo::exists(cache.cacheDirectory()));
    }

    // Deletion needs an age strictly above the maximum: exactly one day stays and one day plus a
    // millisecond goes. A modification time in the future is never expired.
    void pruneAgeBoundaries_data()
    {
        QTest::addColumn<double>("secondsAgo");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("fresh") << 0.0 << false;
        QTest::newRow("exactly the maximum") << day << false;
        QTest::newRow("a millisecond more") << day + 0.001 << true;
        QTest::newRow("a second more") << day + 1 << true;
        QTest::newRow("a week") << 7 * day << true;
        QTest::newRow("in the future") << -day << false;
    }

    void pruneAgeBoundaries()
    {
        QFETCH(double, secondsAgo);
        QFETCH(bool, deleted);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const CacheManager cache(folder.path(), day);
        const QString file = folder.filePath(u"a.png"_qs);
        QVERIFY(makeAgedFile(file, secondsAgo));

        // pruneExpired returns how many entries it removed; its second argument lists paths to
        // keep.
        QCOMPARE(cache.pruneExpired(now, {}), deleted ? 1 : 0);
        QCOMPARE(QFileInfo::exists(file), !deleted);
    }

    // Preserved paths are compared after links and dot segments are resolved, so every spelling of
    // the same file protects it.
    void pruneKeepsPreservedPaths_data()
    {
        // Paths below are relative to the temporary root; "real" holds the cache folder
        // and "link" is a symbolic link to "real".
        QTest::addColumn<QString>("cacheFolder");
        QTest::addColumn<QString>("preserved");

        QTest::newRow("same path") << u"real/cache"_qs << u"real/cache/old.png"_qs;
        QTest::newRow("through a linked parent") << u"real/cache"_qs << u"link/cache/old.png"_qs;
        QTest::newRow("cache reached through the link")
            << u"link/cache"_qs << u"real/cache/old.png"_qs;
        QTest::newRow("with dot segments") << u"real/cache"_qs << u"real/./x/../cache/old.png"_qs;
    }

    void pruneKeepsPreservedPaths()
    {
        QFETCH(QString, cacheFolder);
        QFETCH(QString, preserved);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir(root.path()).mkpath(u"real/cache"_qs));
        QVERIFY(QDir(root.path()).mkpath(u"real/x"_qs));
        QVERIFY(makeLink(root.filePath(u"real"_qs), root.filePath(u"link"_qs)));
        const CacheManager cache(root.filePath(cacheFolder), day);
        QVERIFY(makeAgedFile(root.filePath(u"real/cache/old.png"_qs), 2 * day));
        QVERIFY(makeAgedFile(root.filePath(u"real/cache/other.png"_qs), 2 * day));

        // The nonexistent preserved path neither causes a failure nor protects anything; only
        // other.png is removed, giving a count of 1.
        QCOMPARE(cache.pruneExpired(now, {root.filePath(preserved), u"/no/such/file.png"_qs}), 1);
        QVERIFY(QFileInfo::exists(root.filePath(u"real/cache/old.png"_qs)));
        QVERIFY(!QFileInfo::exists(root.filePath(u"real/cache/other.png"_qs)));
    }

    // An entry that is itself a link counts by its target for preservation and is removed
    // as a link: what it points to is never touched.
    void linkEntries()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir(root.path()).mkpath(u"cache"_qs));
        QVERIFY(QDir(root.path()).mkpath(u"outside/folder"_qs));
        QVERIFY(makeAgedFile(root.filePath(u"outside/kept.png"_qs), 2 * day));
        QVERIFY(makeAgedFile(root.filePath(u"outside/folder/inner.png"_qs), 2 * day));
        const CacheManager cache(root.filePath(u"cache"_qs), day);
        const QString toFile = root.filePath(u"cache/file-link.png"_qs);
        const QString toFolder = root.filePath(u"cache/folder-link"_qs);
        const QString preservedLink = root.filePath(u"cache/preserved-link.png"_qs);
        QVERIFY(makeLink(root.filePath(u"outside/kept.png"_qs), toFile));
        QVERIFY(makeLink(root.filePath(u"outside/folder"_qs), toFolder));
        QVERIFY(makeLink(root.filePath(u"outside/kept.png"_qs), preservedLink));
        // The links themselves are aged, since setAge does not follow links and their targets'
        // times must not matter.
        for (const auto& link : {toFile, toFolder, preservedLink})
            QVERIFY(setAge(link, 2 * day));

        // Preserving the target keeps every link that resolves to it.
        QCOMPARE(cache.pruneExpired(now, {root.filePath(u"outside/kept.png"_qs)}), 1);
        // The first pass removes only the folder link: both file links resolve to the preserved
        // kept.png, while the folder link resolves to something not preserved.
        QVERIFY(QFileInfo(toFile).isSymLink());
        QVERIFY(QFileInfo(preservedLink).isSymLink());
        QVERIFY(!QFileInfo(toFolder).isSymLink());
        // Removing the folder link leaves its target folder and its contents in place.
        QCOMPARE(everything(root.filePath(u"outside"_qs)),
                 (QStringList{u"folder"_qs, u"folder/inner.png"_qs, u"kept.png"_qs}));

        // With nothing preserved the two remaining file links go, and their shared target stays.
        QCOMPARE(cache.pruneExpired(now, {}), 2);
        QCOMPARE(everything(root.filePath(u"cache"_qs)), QStringList());
        QVERIFY(QFileInfo::exists(root.filePath(u"outside/kept.png"_qs)));
    }

    // Entries whose names start with a dot are skipped, and so is everything inside a hidden
    // folder, even at nine days old; only visible.png is counted.
    void hiddenEntriesAreSpared()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const CacheManager cache(folder.path(), day);
        QVERIFY(QDir(folder.path()).mkpath(u".hidden-folder"_qs));
        QVERIFY(makeAgedFile(folder.filePath(u".hidden-folder/old.png"_qs), 9 * day));
        // The folder's own time is set after old.png is written, because creating a file inside it
        // refreshes the folder's modification time.
        QVERIFY(setAge(folder.filePath(u".hidden-folder"_qs), 9 * day));
        QVERIFY(makeAgedFile(folder.filePath(u".hidden.png"_qs), 9 * day));
        QVERIFY(makeAgedFile(folder.filePath(u"visible.png"_qs), 9 * day));

        QCOMPARE(cache.pruneExpired(now, {}), 1);
        QCOMPARE(
            everything(folder.path()),
            (QStringList{u".hidden-folder"_qs, u".hidden-folder/old.png"_qs, u".hidden.png"_qs}));
    }

    // Only a top-level entry's own age decides. old goes whole despite fresh contents. young
    // carries the real current time, later than now, so it stays with its three-day-old file
    // inside, which shows pruning does not look into folders it keeps.
    void expiredFoldersGoWhole()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir(root.path()).mkpath(u"outside"_qs));
        QVERIFY(makeAgedFile(root.filePath(u"outside/keep.png"_qs), 3 * day));
        const QString folder = root.filePath(u"cache"_qs);
        const CacheManager cache(folder, day);
        QVERIFY(QDir(folder).mkpath(u"old/deep/er"_qs));
        QVERIFY(makeAgedFile(folder + u"/old/deep/er/a.png"_qs, 0));
        QVERIFY(makeAgedFile(folder + u"/old/.b"_qs, 0));
        // A link inside an expired folder goes with it; its target stays.
        QVERIFY(makeLink(root.filePath(u"outside"_qs), folder + u"/old/outside-link"_qs));
        // Set last, after the contents and the link exist, since adding them refreshes the
        // folder's time.
        QVERIFY(setAge(folder + u"/old"_qs, 3 * day));
        QVERIFY(QDir(folder).mkpath(u"young/sub"_qs));
        QVERIFY(makeAgedFile(folder + u"/young/sub/old.png"_qs, 3 * day));

        // The expired folder counts as one entry however many files it held.
        QCOMPARE(cache.pruneExpired(now, {}), 1);
        QCOMPARE(everything(folder),
                 (QStringList{u"young"_qs, u"young/sub"_qs, u"young/sub/old.png"_qs}));
        QVERIFY(QFileInfo::exists(root.filePath(u"outside/keep.png"_qs)));
    }

    // Files 61 seconds old exceed a 60-second maximum and one at 59 does not; a second prune then
    // finds nothing and returns 0.
    void countsEveryExpiredEntry()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const CacheManager cache(folder.path(), 60);
        for (int i = 0; i < 5; ++i)
            QVERIFY(makeAgedFile(folder.filePath(u"old%1.png"_qs.arg(i)), 61));
        QVERIFY(makeAgedFile(folder.filePath(u"new.png"_qs), 59));
        QCOMPARE(cache.pruneExpired(now, {}), 5);
        QCOMPARE(everything(folder.path()), QStringList{u"new.png"_qs});
        QCOMPARE(cache.pruneExpired(now, {}), 0);
    }

    // A missing cache folder yields zero, and pruning does not recreate it.
    void deletedCacheFolderPrunesNothing()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const CacheManager cache(root.filePath(u"cache"_qs));
        QVERIFY(QDir(cache.cacheDirectory()).removeRecursively());
        QCOMPARE(cache.pruneExpired(now, {}), 0);
        QVERIFY(!QFileInfo::exists(cache.cacheDirectory()));
    }
};

QTEST_GUILESS_MAIN(TestCacheManager)
#include "tst_cachemanager.moc"
