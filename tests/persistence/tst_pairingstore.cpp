/*
 * Tests PairingStore, which keeps one PairingConfig as pairing.json in a folder and replaces it
 * through AtomicFile temporaries. RAII helpers set the umask and a file size limit for a scope.
 * temporaryFiles lists names matching AtomicFile's temporary prefix and suffix, so slots can check
 * nothing is left behind. The last slot repeatedly starts pairing_save_loop, kills it at a random
 * moment, and checks the file on disk still loads as one of the two configs it saves and stays
 * private.
 */
#include "persistence/AtomicFile.h"
#include "persistence/PairingStore.h"
#include "storage_test_configs.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace vellumtide;
using test::largeConfig;
using test::ScopedEnvironment;
using test::smallConfig;

namespace {

// Kills of the saving child process; each lands at a random moment of its loop.
constexpr int killRounds = 150;
// Longest wait before a kill, counted from the child's first completed save.
constexpr quint32 maxKillDelayMs = 40;
// How long a loaded machine may take to start the child and complete its first save.
constexpr int childStartTimeoutMs = 60'000;

// Sets the process umask for its lifetime and restores the previous one on destruction; the mask
// is process-wide, so children started meanwhile inherit it.
class ScopedUmask final
{
public:
    explicit ScopedUmask(mode_t mask)
        : m_previous(::umask(mask))
    {}
    ~ScopedUmask() { ::umask(m_previous); }
    Q_DISABLE_COPY_MOVE(ScopedUmask)

private:
    mode_t m_previous;
};

// Makes writes beyond `bytes` fail with EFBIG instead of raising SIGXFSZ.
class ScopedFileSizeLimit final
{
public:
    // Ignoring SIGXFSZ turns an oversized write into an EFBIG error. Only the soft limit is
    // lowered and the hard limit is kept. isActive reports whether setrlimit succeeded.
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previousLimit);
        struct sigaction ignore
        {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &m_previousAction);
        const rlimit limit{bytes, m_previousLimit.rlim_max};
        m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Restores the limit before the signal action, so SIGXFSZ stays ignored until the limit is
    // lifted.
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previousLimit);
        ::sigaction(SIGXFSZ, &m_previousAction, nullptr);
    }
    Q_DISABLE_COPY_MOVE(ScopedFileSizeLimit)

    bool isActive() const { return m_active; }

private:
    rlimit m_previousLimit{};
    struct sigaction m_previousAction
    {};
    bool m_active = false;
};

mode_t permissionsOf(const QString& path)
{
    struct stat status
    {};
    // lstat reports a link's own mode rather than its target's; a missing path returns 0, which
    // never matches 0600.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QStringList temporaryFiles(const QString& folder)
{
    // Prefix, a star and suffix form a wildcard that entryList matches against file names, hidden
    // ones included.
    const QString pattern =
        atomicfile::temporaryPrefix.toString() + u'*' + atomicfile::temporarySuffix.toString();
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class TestPairingStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Construction creates the folder but writes no file, and loading from the empty folder
    // returns nothing and creates nothing.
    void constructionCreatesFolderOnly()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath(u"a/b/c"_qs);

        const PairingStore store(folder);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(store.filePath(), folder + u"/pairing.json"_qs);
        QVERIFY(!QFile::exists(store.filePath()));

        const PairingStore again(folder);
        QCOMPARE(again.filePath(), store.filePath());
        QVERIFY(!again.load());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void defaultFolderIsInTheDataHome()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // With no folder given, the store lives in a Vellumtide folder under XDG_DATA_HOME.
        const ScopedEnvironment dataHome("XDG_DATA_HOME", QFile::encodeName(home.path()));
        const PairingStore store;
        QCOMPARE(store.filePath(), home.path() + u"/Vellumtide/pairing.json"_qs);
        QVERIFY(QFileInfo(home.filePath(u"Vellumtide"_qs)).isDir());
    }

    void savesAndLoads_data()
    {
        QTest::addColumn<PairingConfig>("config");
        QTest::newRow("without phone name") << smallConfig();
        auto named = smallConfig();
        named.pairedPhoneName = u"Pixel 8"_qs;
        QTest::newRow("with phone name") << named;
        QTest::newRow("large") << largeConfig();
    }

    void savesAndLoads()
    {
        QFETCH(PairingConfig, config);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const PairingStore store(folder.path());

        // The first save puts a file in place so the second one exercises replacement; the bytes
        // on disk must then equal config.toJson exactly.
        QVERIFY(store.save(smallConfig()));
        const auto saved = store.save(config);
        QVERIFY(saved);
        QCOMPARE(store.load(), std::optional(config));
        QCOMPARE(readFile(store.filePath()), config.toJson());
        QCOMPARE(temporaryFiles(folder.path()), QStringList());
    }

    void fileIsPrivateWhateverTheUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("000") << 0;
        QTest::newRow("022") << 022;
        QTest::newRow("077") << 077;
        // Even a mask removing the owner's write bit still yields 0600, so the mode is set
        // explicitly rather than derived from the mask.
        QTest::newRow("277, owner write masked") << 0277;
    }

    void fileIsPrivateWhateverTheUmask()
    {
        QFETCH(int, mask);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const PairingStore store(folder.path());
        // A file left wide open by someone else is replaced, not reused.
        QVERIFY(writeRaw(store.filePath(), "{}"));
        // Mode 0666 on the old file shows that save does not keep an existing file's mode.
        QVERIFY(::chmod(QFile::encodeName(store.filePath()).constData(), 0666) == 0);

        // Set after writeRaw and chmod, so only the save runs under the mask.
        const ScopedUmask umask(static_cast<mode_t>(mask));
        QVERIFY(store.save(smallConfig()));
        QCOMPARE(permissionsOf(store.filePath()), mode_t{0600});
        QCOMPARE(store.load(), std::optional(smallConfig()));
    }

    // Unparseable or incomplete content loads as nothing; a renamed key counts as a missing one.
    void corruptFileLoadsNothingAndStays_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("text") << QByteArray("not a pairing at all");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("truncated") << smallConfig().toJson().chopped(5);
        QTest::newRow("key missing")
            << smallConfig().toJson().replace("\"rtdbUrl\"", "\"rtdbUri\"");
    }

    void corruptFileLoadsNothingAndStays()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const PairingStore store(folder.path());
        QVERIFY(writeRaw(store.filePath(), content));
        QVERIFY(::chmod(QFile::encodeName(store.filePath()).constData(), 0640) == 0);
        const QDateTime modified = QFileInfo(store.filePath()).lastModified();

        // Loading twice must leave content, time and mode untouched, so a failed load neither
        // repairs nor deletes the file; a later save still replaces it.
        QVERIFY(!store.load());
        QVERIFY(!store.load());
        QCOMPARE(readFile(store.filePath()), content);
        QCOMPARE(QFileInfo(store.filePath()).lastModified(), modified);
        QCOMPARE(permissionsOf(store.filePath()), mode_t{0640});

        QVERIFY(store.save(smallConfig()));
        QCOMPARE(store.load(), std::optional(smallConfig()));
    }

    void clearDeletesTheFileOnly()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const PairingStore store(folder.path());
        // clear on a missing file does nothing, and clear never removes the folder.
        store.clear(); // nothing there: nothing happens
        QVERIFY(store.save(smallConfig()));
        store.clear();
        QVERIFY(!QFile::exists(store.filePath()));
        QVERIFY(!store.load());
        QVERIFY(QFileInfo(folder.path()).isDir());
    }

    void saveIntoDeletedFolderFails()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath(u"gone"_qs);
        const PairingStore store(folder);
        QVERIFY(QDir(folder).removeRecursively());

        // Saving does not recreate a removed folder; the error carries ENOENT and a non-empty
        // description.
        const auto saved = store.save(smallConfig());
        QVERIFY(!saved);
        QCOMPARE(saved.error().domain, errordomain::file);
        QCOMPARE(saved.error().code, ENOENT);
        QVERIFY(!saved.error().description.isEmpty());
        QVERIFY(!QFileInfo::exists(folder));
    }

    void failedWriteKeepsTheOldFile()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const PairingStore store(folder.path());
        QVERIFY(store.save(smallConfig()));
        const QByteArray before = readFile(store.filePath());

        Result<void, Error> saved;
        {
            // 4096 bytes is far below largeConfig's 256 KiB name, so the write fails partway with
            // EFBIG; the limit is scoped to this block so later reads and saves run without it.
            const ScopedFileSizeLimit limit(4096);
            QVERIFY(limit.isActive());
            saved = store.save(largeConfig());
        }
        QVERIFY(!saved);
        QCOMPARE(saved.error().code, EFBIG);
        // The old file survives byte for byte and the partial temporary is removed.
        QCOMPARE(readFile(store.filePath()), before);
        QCOMPARE(temporaryFiles(folder.path()), QStringList());
    }

    void abandonedTemporariesAreRemovedButNotLiveOnes()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const PairingStore store(folder.path());
        const QString prefix = atomicfile::temporaryPrefix.toString();
        const QString suffix = atomicfile::temporarySuffix.toString();
        // Both hexadecimal names look like the store's own temporaries; unrelated has the prefix
        // and suffix but not that middle, and save leaves it alone.
        const QString abandoned = folder.filePath(prefix + u"00000000deadbeef"_qs + suffix);
        const QString live = folder.filePath(prefix + u"00000000cafef00d"_qs + suffix);
        const QString unrelated = folder.filePath(prefix + u"notmine"_qs + suffix);
        for (const auto& path : {abandoned, live, unrelated})
            QVERIFY(writeRaw(path, "partial"));

        // A writer still at work holds the lock on its temporary file.
        const int liveFd = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(liveFd >= 0);
        // flock is advisory: holding LOCK_EX on the live file marks it as in use, so save skips it
        // while removing the unlocked abandoned file.
        QVERIFY(::flock(liveFd, LOCK_EX) == 0);
        const auto saved = store.save(smallConfig());
        ::close(liveFd);

        QVERIFY(saved);
        QVERIFY(!QFile::exists(abandoned));
        QVERIFY(QFile::exists(live));
        QVERIFY(QFile::exists(unrelated));
        // Closing the descriptor released the lock, so the next save removes the formerly live
        // file.
        QVERIFY(store.save(smallConfig()));
        QVERIFY(!QFile::exists(live));
    }

    // A saving process killed at any moment never leaves a pairing.json that fails to load
    // once one existed, and its temporary files are private from their first byte.
    void killedWhileSavingLeavesALoadableFile()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const PairingStore store(folder.path());
        // Mask 0 means any 0600 seen on temporaries or the final file comes from the code itself.
        const ScopedUmask umask(0); // inherited by the child
        const QList<PairingConfig> expected{smallConfig(), largeConfig()};

        bool existed = false;
        int leftovers = 0;
        for (int round = 0; round < killRounds; ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // PAIRING_SAVE_LOOP names the helper program, which takes the folder as its only
            // argument.
            child.start(QStringLiteral(PAIRING_SAVE_LOOP), {folder.path()});
            QVERIFY2(child.waitForStarted(childStartTimeoutMs), qPrintable(child.errorString()));
            // Waits until a full line is buffered, since data may arrive in pieces; if waiting
            // times out, readLine gives something other than saving and the comparison fails.
            while (!child.canReadLine() && child.waitForReadyRead(childStartTimeoutMs)) {
            }
            QCOMPARE(child.readLine(), QByteArray("saving\n"));
            // bounded excludes its upper bound, so the delay is 0 to 39 ms.
            QThread::msleep(QRandomGenerator::global()->bounded(maxKillDelayMs));
            // Still running shows the child did not stop on a failed save before the kill.
            QCOMPARE(child.state(), QProcess::Running);
            child.kill();
            QVERIFY(child.waitForFinished());
            // kill sends SIGKILL, so the exit is reported as a crash.
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            // Once the file has appeared it must never vanish again, and it must always load as
            // one of the two configs with mode 0600.
            if (QFile::exists(store.filePath())) {
                existed = true;
                const auto loaded = store.load();
                QVERIFY2(loaded, qPrintable(u"round %1"_qs.arg(round)));
                QVERIFY(expected.contains(*loaded));
                QCOMPARE(permissionsOf(store.filePath()), mode_t{0600});
            } else {
                QVERIFY2(!existed, qPrintable(u"pairing.json vanished in round %1"_qs.arg(round)));
            }
            const QStringList temporaries = temporaryFiles(folder.path());
            // Leftover temporaries are allowed and only counted, but each must already be 0600.
            leftovers += int(temporaries.size());
            for (const QString& name : temporaries)
                QCOMPARE(permissionsOf(folder.filePath(name)), mode_t{0600});
        }
        QVERIFY2(existed, "the child never completed a save");
        qInfo("temporary files seen after kills: %d", leftovers);

        // A final save removes every temporary the killed children left behind.
        QVERIFY(store.save(smallConfig()));
        QCOMPARE(temporaryFiles(folder.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestPairingStore)
#include "tst_pairingstore.moc"
