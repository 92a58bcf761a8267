/*
 * Tests the strict base64 codec and CryptoBox, which seals with AES-256-GCM into a base64 nonce
 * and a base64 ciphertext with the 16-byte tag appended. Table-driven slots pair a _data function
 * that adds rows with a body that reads each row through QFETCH. The rows fix the order of
 * decrypt's checks: key length, then base64, then tag length, then authentication. Other slots
 * cover published vectors, random and given nonces, in-place decryption into a moved buffer,
 * single-bit tampering, key generation and a hash prefix helper. A final slot runs round trips
 * against Python's cryptography package in a child process.
 */
#include "crypto/Base64.h"
#include "crypto/CryptoBox.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <array>

using namespace vellumtide;

// These declarations let QTest::addColumn and QFETCH use CryptoBoxError and
// std::optional<QByteArray> as column types.
Q_DECLARE_METATYPE(CryptoBoxError)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// Debian's interpreter, which sees Debian's python3-cryptography; the one on PATH may not.
const QString debianPython = QStringLiteral("/usr/bin/python3");

// A fixed key and nonce for the deterministic cases: 32 bytes is the AES-256 key length, and 12
// bytes is the only nonce length encrypt accepts (11, 13 and 0 are refused below).
const QByteArray key32(32, 'k');
const QByteArray nonce12 = QByteArray::fromHex("000102030405060708090a0b");

// Fills size bytes from the global generator, each drawn evenly from 0 to 255; Qt::Uninitialized
// skips zero-filling because every byte is overwritten anyway.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Uses Qt's own padded standard-alphabet encoder as an independent reference for what CryptoBox
// emits, and to build inputs.
QByteArray b64(const QByteArray& bytes)
{
    return bytes.toBase64();
}

// Runs a Python program with Debian's cryptography package and returns its standard output.
QByteArray runPython(const QString& program, const QStringList& arguments)
{
    QProcess python;
    python.start(debianPython, QStringList{QStringLiteral("-c"), program} + arguments);
    if (!python.waitForStarted()) {
        qWarning("cannot start %s: %s", qPrintable(debianPython), qPrintable(python.errorString()));
        return {};
    }
    // Closing stdin tells the child that no input is coming, so the script cannot block waiting
    // for it.
    python.closeWriteChannel();
    python.waitForFinished(30000);
    // A crash or a nonzero exit returns an empty array, which the caller's checks turn into a
    // failure, with stderr written to the log.
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(debianPython),
                 python.readAllStandardError().constData());
        return {};
    }
    // trimmed drops the newline that print adds, so the output splits cleanly on the single space
    // between fields.
    return python.readAllStandardOutput().trimmed();
}

} // namespace

class TestCryptoBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the input text and either the expected bytes or an empty optional meaning
    // rejection. The rejected rows show that decodeStrict refuses missing or extra padding,
    // padding anywhere but the end, any whitespace including a trailing newline, the URL-safe
    // alphabet, NUL and non-ASCII bytes.
    void base64Decoding_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<std::optional<QByteArray>>("bytes");

        const auto ok = [](const char* bytes) { return std::optional(QByteArray(bytes)); };
        const std::optional<QByteArray> invalid;
        // Empty text decodes to an empty array rather than a rejection, unlike "====" further
        // down, which is padding with no data.
        QTest::newRow("empty") << QByteArray() << std::optional(QByteArray());
        QTest::newRow("one byte") << QByteArray("Zg==") << ok("f");
        QTest::newRow("two bytes") << QByteArray("Zm8=") << ok("fo");
        QTest::newRow("three bytes") << QByteArray("Zm9v") << ok("foo");
        QTest::newRow("six bytes") << QByteArray("Zm9vYmFy") << ok("foobar");
        // '+' and '/' are digits 62 and 63; their bits 111110 111111 111110 111111 regroup into
        // the three bytes fb ff bf.
        QTest::newRow("plus and slash") << QByteArray("+/+/") << ok("\xfb\xff\xbf");
        QTest::newRow("missing padding") << QByteArray("Zg") << invalid;
        QTest::newRow("one of two pads") << QByteArray("Zg=") << invalid;
        QTest::newRow("three pads") << QByteArray("Z===") << invalid;
        QTest::newRow("pad inside") << QByteArray("Zg==Zm9v") << invalid;
        QTest::newRow("pad before data") << QByteArray("Z=9v") << invalid;
        QTest::newRow("line break") << QByteArray("Zm9v\nYmFy") << invalid;
        QTest::newRow("trailing line break") << QByteArray("Zm9vYmFy\n") << invalid;
        QTest::newRow("blank") << QByteArray("Zm9v YmE") << invalid;
        QTest::newRow("url alphabet") << QByteArray("-_-_") << invalid;
        QTest::newRow("nul byte") << QByteArray("Zm9\0", 4) << invalid;
        QTest::newRow("high byte") << QByteArray("Zm9\xc3") << invalid;
        QTest::newRow("only padding") << QByteArray("====") << invalid;
    }

    void base64Decoding()
    {
        QFETCH(QByteArray, text);
        QFETCH(std::optional<QByteArray>, bytes);
        QCOMPARE(base64::decodeStrict(text), bytes);
    }

    // Lengths 0 to 69 cover every length modulo 3, so all three padding forms are exercised. The
    // encoder must match QByteArray::toBase64 exactly, and decoding must return the original
    // bytes.
    void base64RoundTripsEveryLengthAndByte()
    {
        for (qsizetype size = 0; size < 70; ++size) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (qsizetype i = 0; i < size; ++i)
                bytes[i] = static_cast<char>((i * 37 + size * 11) & 0xff);
            const QByteArray text = base64::encode(bytes);
            QCOMPARE(text, bytes.toBase64());
            QCOMPARE(base64::decodeStrict(text), std::optional(bytes));
        }
        const QByteArray all = randomBytes(3000);
        QCOMPARE(base64::decodeStrict(all.toBase64()), std::optional(all));
    }

    // AES-256 cases without associated data from McGrew and Viega, "The Galois/Counter
    // Mode of Operation (GCM)", test cases 13 to 15.
    void publishedVectors_data()
    {
        // Ciphertext and tag are kept in separate columns because CryptoBox emits them joined,
        // ciphertext first, and the body compares against ciphertext + tag.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QByteArray>("ciphertext");
        QTest::addColumn<QByteArray>("tag");

        const QByteArray zeroKey(32, '\0');
        const QByteArray zeroIv(12, '\0');
        QTest::newRow("case 13, empty plaintext")
            << zeroKey << zeroIv << QByteArray() << QByteArray()
            << QByteArray::fromHex("530f8afbc74536b9a963b4f1c4cb738b");
        QTest::newRow("case 14, one zero block")
            << zeroKey << zeroIv << QByteArray(16, '\0')
            << QByteArray::fromHex("cea7403d4d606b6e074ec5d3baf39d18")
            << QByteArray::fromHex("d0d1c8a799996bf0265b98b5d48ab919");
        QTest::newRow("case 15, four blocks")
            << QByteArray::fromHex("feffe9928665731c6d6a8f9467308308"
                                   "feffe9928665731c6d6a8f9467308308")
            << QByteArray::fromHex("cafebabefacedbaddecaf888")
            << QByteArray::fromHex(
                   "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                   "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255")
            << QByteArray::fromHex(
                   "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                   "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad")
            << QByteArray::fromHex("b094dac5d93471bdec1a502270e3cc6c");
    }

    void publishedVectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, plaintext);
        QFETCH(QByteArray, ciphertext);
        QFETCH(QByteArray, tag);

        // Passing the vector's IV as the nonce makes sealing deterministic, so the output can be
        // compared exactly with the published values; the same values then go through decrypt.
        const auto sealed = CryptoBox::encrypt(plaintext, key, QByteArrayView(iv));
        QVERIFY(sealed);
        QCOMPARE(sealed->nonceB64, b64(iv));
        QCOMPARE(sealed->ciphertextB64, b64(ciphertext + tag));

        const auto opened = CryptoBox::decrypt(b64(iv), b64(ciphertext + tag), key);
        QVERIFY(opened);
        QCOMPARE(*opened, plaintext);
    }

    void decryptErrorOrder_data()
    {
        QTest::addColumn<QByteArray>("nonceB64");
        QTest::addColumn<QByteArray>("ciphertextB64");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<CryptoBoxError>("error");

        // A single valid sealed pair lets each row break exactly one input while the others stay
        // well formed.
        const auto sealed = CryptoBox::encrypt("payload", key32, QByteArrayView(nonce12));
        QVERIFY(sealed);
        const QByteArray nonce = sealed->nonceB64;
        const QByteArray text = sealed->ciphertextB64;
        const QByteArray bad = "not base64!";

        // Key length is checked first: a 31- or 33-byte key is reported even when both base64
        // fields are garbage.
        QTest::newRow("31-byte key before bad base64")
            << bad << bad << QByteArray(31, 'k') << CryptoBoxError::invalidKeyLength;
        QTest::newRow("33-byte key before bad base64")
            << bad << bad << QByteArray(33, 'k') << CryptoBoxError::invalidKeyLength;
        QTest::newRow("empty key")
            << nonce << text << QByteArray() << CryptoBoxError::invalidKeyLength;
        QTest::newRow("both base64 invalid")
            << bad << bad << key32 << CryptoBoxError::invalidBase64;
        // Base64 is checked before length: the invalid nonce is reported even though the empty
        // ciphertext would also be too short.
        QTest::newRow("nonce invalid, ciphertext too short")
            << bad << QByteArray() << key32 << CryptoBoxError::invalidBase64;
        // A single newline inserted at offset 8 of otherwise valid text is enough to fail, since
        // decodeStrict accepts no whitespace.
        QTest::newRow("line break in ciphertext")
            << nonce << text.left(8) + '\n' + text.mid(8) << key32 << CryptoBoxError::invalidBase64;
        // Fifteen decoded bytes are one short of the 16-byte tag, so there is nothing to
        // authenticate.
        QTest::newRow("15 bytes") << nonce << b64(QByteArray(15, 'c')) << key32
                                  << CryptoBoxError::ciphertextTooShort;
        QTest::newRow("empty ciphertext")
            << nonce << QByteArray() << key32 << CryptoBoxError::ciphertextTooShort;
        // Tag length is checked before nonce length: a 3-byte nonce with a 15-byte body still
        // reports ciphertextTooShort.
        QTest::newRow("short ciphertext before short nonce")
            << b64("abc") << b64(QByteArray(15, 'c')) << key32
            << CryptoBoxError::ciphertextTooShort;
        // decrypt does not refuse a nonce of the wrong length up front. The nonce reaches the
        // cipher and fails as authenticationFailed, whereas encrypt refuses such nonces outright.
        QTest::newRow("8-byte nonce")
            << b64(nonce12.left(8)) << text << key32 << CryptoBoxError::authenticationFailed;
        QTest::newRow("16-byte nonce")
            << b64(nonce12 + "abcd") << text << key32 << CryptoBoxError::authenticationFailed;
        QTest::newRow("empty nonce")
            << QByteArray() << text << key32 << CryptoBoxError::authenticationFailed;
        QTest::newRow("other key")
            << nonce << text << QByteArray(32, 'K') << CryptoBoxError::authenticationFailed;
        // A zero 16-byte body has the shape of a bare tag over empty plaintext; it must fail
        // authentication rather than open as empty.
        QTest::newRow("tag only, forged")
            << nonce << b64(QByteArray(16, '\0')) << key32 << CryptoBoxError::authenticationFailed;
    }

    void decryptErrorOrder()
    {
        QFETCH(QByteArray, nonceB64);
        QFETCH(QByteArray, ciphertextB64);
        QFETCH(QByteArray, key);
        QFETCH(CryptoBoxError, error);

        const auto opened = CryptoBox::decrypt(nonceB64, ciphertextB64, key);
        QVERIFY(!opened);
        QCOMPARE(opened.error(), error);
        // Opening inside the ciphertext's own buffer fails the same way.
        const auto openedInPlace = CryptoBox::decrypt(nonceB64, QByteArray(ciphertextB64), key);
        QVERIFY(!openedInPlace);
        QCOMPARE(openedInPlace.error(), error);
    }

    void encryptRefusals_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<std::optional<QByteArray>>("nonce");
        QTest::addColumn<int>("code");

        // A key refusal from encrypt carries the same code that toError gives invalidKeyLength,
        // while a nonce refusal uses CryptoBox::nonceRefusedCode.
        const int keyCode = toError(CryptoBoxError::invalidKeyLength).code;
        QTest::newRow("31-byte key")
            << QByteArray(31, 'k') << std::optional<QByteArray>() << keyCode;
        QTest::newRow("33-byte key")
            << QByteArray(33, 'k') << std::optional<QByteArray>() << keyCode;
        // encrypt also checks key length before nonce length.
        QTest::newRow("short key before short nonce")
            << QByteArray(31, 'k') << std::optional(QByteArray(4, 'n')) << keyCode;
        QTest::newRow("11-byte nonce")
            << key32 << std::optional(QByteArray(11, 'n')) << CryptoBox::nonceRefusedCode;
        QTest::newRow("13-byte nonce")
            << key32 << std::optional(QByteArray(13, 'n')) << CryptoBox::nonceRefusedCode;
        QTest::newRow("empty nonce")
            << key32 << std::optional(QByteArray()) << CryptoBox::nonceRefusedCode;
    }

    void encryptRefusals()
    {
        QFETCH(QByteArray, key);
        QFETCH(std::optional<QByteArray>, nonce);
        QFETCH(int, code);

        // An empty optional means no nonce argument, so encrypt draws its own nonce and the row
        // tests the key check alone.
        const auto sealed = nonce ? CryptoBox::encrypt("x", key, QByteArrayView(*nonce))
                                  : CryptoBox::encrypt("x", key);
        QVERIFY(!sealed);
        QCOMPARE(sealed.error().domain, errordomain::crypto);
        QCOMPARE(sealed.error().code, code);
        QVERIFY(!sealed.error().description.isEmpty());
    }

    void errorDescriptions_data()
    {
        QTest::addColumn<CryptoBoxError>("error");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("code");

        // Codes 1 to 4 follow the enum order, and toError places each one, with this exact
        // description, in an Error of domain errordomain::crypto.
        QTest::newRow("key") << CryptoBoxError::invalidKeyLength
                             << u"AES-256 key must be 32 bytes."_qs << 1;
        QTest::newRow("base64") << CryptoBoxError::invalidBase64 << u"Invalid base64 encoding."_qs
                                << 2;
        QTest::newRow("short") << CryptoBoxError::ciphertextTooShort
                               << u"Ciphertext shorter than 16-byte GCM tag."_qs << 3;
        QTest::newRow("auth") << CryptoBoxError::authenticationFailed
                              << u"AES-GCM decryption or authentication failed."_qs << 4;
    }

    void errorDescriptions()
    {
        QFETCH(CryptoBoxError, error);
        QFETCH(QString, description);
        QFETCH(int, code);
        QCOMPARE(errorDescription(error), description);
        QCOMPARE(toError(error), (Error{errordomain::crypto, code, description}));
    }

    void emptyPlaintextIsTheTagAlone()
    {
        // Empty plaintext seals to the 16-byte tag alone, and 16 bytes encode to 24 characters:
        // six groups of four, the last ending in two pad characters.
        const auto sealed = CryptoBox::encrypt({}, key32);
        QVERIFY(sealed);
        QCOMPARE(sealed->ciphertextB64.size(), 24);
        const auto opened = CryptoBox::decrypt(sealed->nonceB64, sealed->ciphertextB64, key32);
        QVERIFY(opened);
        QVERIFY(opened->isEmpty());
    }

    void randomNoncesDiffer()
    {
        const QByteArray plaintext = "the same text twice";
        const auto first = CryptoBox::encrypt(plaintext, key32);
        const auto second = CryptoBox::encrypt(plaintext, key32);
        QVERIFY(first && second);
        // A 12-byte nonce encodes to exactly 16 characters with no padding (12 / 3 × 4). Because
        // the two random nonces differ, the two ciphertexts of the same text differ too.
        QCOMPARE(first->nonceB64.size(), 16);
        QCOMPARE(base64::decodeStrict(first->nonceB64)->size(), 12);
        QVERIFY(first->nonceB64 != second->nonceB64);
        QVERIFY(first->ciphertextB64 != second->ciphertextB64);
        // The 19-byte plaintext decodes to 35 bytes: the ciphertext is as long as the plaintext,
        // followed by the 16-byte tag.
        QCOMPARE(base64::decodeStrict(first->ciphertextB64)->size(), plaintext.size() + 16);
        for (const auto& sealed : {*first, *second}) {
            const auto opened = CryptoBox::decrypt(sealed.nonceB64, sealed.ciphertextB64, key32);
            QVERIFY(opened);
            QCOMPARE(*opened, plaintext);
        }
    }

    void givenNonceIsDeterministic()
    {
        const auto first = CryptoBox::encrypt("abc", key32, QByteArrayView(nonce12));
        const auto second = CryptoBox::encrypt("abc", key32, QByteArrayView(nonce12));
        QVERIFY(first && second);
        // With a fixed key and nonce, sealing depends only on the plaintext, so both results
        // compare equal field by field.
        QCOMPARE(*first, *second);
        QCOMPARE(first->nonceB64, b64(nonce12));
    }

    // Several slices' worth of data through the in-place path.
    void largePayloadRoundTrips()
    {
        // Three MiB plus 7 bytes, so the data does not end on a round boundary.
        const QByteArray plaintext = randomBytes(3 * 1024 * 1024 + 7);
        const auto sealed = CryptoBox::encrypt(plaintext, key32);
        QVERIFY(sealed);
        const auto opened = CryptoBox::decrypt(sealed->nonceB64, sealed->ciphertextB64, key32);
        QVERIFY(opened);
        QVERIFY(*opened == plaintext);

        // In place, in a buffer of its own: the plaintext reuses the ciphertext's storage.
        QByteArray own = sealed->ciphertextB64;
        // detach gives own a buffer of its own before its address is recorded, so the pointer
        // comparison below says something.
        own.detach();
        const char* storage = own.constData();
        const auto inPlace = CryptoBox::decrypt(sealed->nonceB64, std::move(own), key32);
        QVERIFY(inPlace);
        QVERIFY(*inPlace == plaintext);
        // The same data pointer shows the plaintext was written into the buffer that was moved in,
        // with no new allocation.
        QCOMPARE(inPlace->constData(), storage);

        // In place, in a shared buffer: the other owner's text is left as it was.
        const QByteArray shared = sealed->ciphertextB64;
        // alias shares storage with shared, so decrypting from the moved alias must not overwrite
        // the text shared still holds.
        QByteArray alias = shared;
        const auto fromShared = CryptoBox::decrypt(sealed->nonceB64, std::move(alias), key32);
        QVERIFY(fromShared);
        QVERIFY(*fromShared == plaintext);
        QCOMPARE(shared, sealed->ciphertextB64);
    }

    void everyFlippedBitFailsAuthentication()
    {
        const auto sealed = CryptoBox::encrypt("five!", key32, QByteArrayView(nonce12));
        QVERIFY(sealed);
        const QByteArray nonce = *base64::decodeStrict(sealed->nonceB64);
        const QByteArray body = *base64::decodeStrict(sealed->ciphertextB64);
        QCOMPARE(body.size(), 5 + 16); // ciphertext bits, then tag bits

        for (qsizetype bit = 0; bit < nonce.size() * 8; ++bit) {
            QByteArray altered = nonce;
            // bit / 8 picks the byte and bit % 8 the bit within it; for example, bit 10 XORs byte
            // 1 with 0x04. That gives 96 nonce flips and 168 body flips, one at a time.
            altered[bit / 8] = static_cast<char>(altered[bit / 8] ^ (1 << (bit % 8)));
            const auto opened = CryptoBox::decrypt(b64(altered), sealed->ciphertextB64, key32);
            QVERIFY2(!opened, qPrintable(u"nonce bit %1"_qs.arg(bit)));
            QCOMPARE(opened.error(), CryptoBoxError::authenticationFailed);
        }
        for (qsizetype bit = 0; bit < body.size() * 8; ++bit) {
            QByteArray altered = body;
            altered[bit / 8] = static_cast<char>(altered[bit / 8] ^ (1 << (bit % 8)));
            const auto opened = CryptoBox::decrypt(sealed->nonceB64, b64(altered), key32);
            QVERIFY2(!opened, qPrintable(u"ciphertext or tag bit %1"_qs.arg(bit)));
            QCOMPARE(opened.error(), CryptoBoxError::authenticationFailed);
        }
    }

    void generatedKeys()
    {
        QSet<QString> keys;
        // Every byte of a key is drawn: across 20 keys each position takes more than one
        // value (a position left constant would repeat with a chance of 256^-19).
        std::array<QSet<char>, 32> valuesAt;
        for (int i = 0; i < 20; ++i) {
            const QString key = CryptoBox::generateKeyB64();
            // 44 characters ending in '=' is the padded encoding of 32 bytes: 30 bytes give 40
            // characters and the last 2 give four, including one pad.
            QCOMPARE(key.size(), 44);
            QVERIFY(key.endsWith(u'='));
            const auto bytes = base64::decodeStrict(key.toLatin1());
            QVERIFY(bytes);
            QCOMPARE(bytes->size(), 32);
            for (std::size_t at = 0; at < valuesAt.size(); ++at)
                valuesAt[at].insert(bytes->at(static_cast<qsizetype>(at)));
            keys.insert(key);
        }
        // Twenty distinct strings show that no key repeats across calls.
        QCOMPARE(keys.size(), 20);
        for (std::size_t at = 0; at < valuesAt.size(); ++at)
            QVERIFY2(valuesAt[at].size() > 1, qPrintable(u"byte %1"_qs.arg(at)));
    }

    void sha256Prefix12_data()
    {
        // sha256Prefix12 must return the first 12 hex characters (6 bytes) of the SHA-256 of the
        // text's UTF-8 encoding; the "abc" and empty rows use the standard digests of those
        // inputs.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("abc") << u"abc"_qs << u"ba7816bf8f01"_qs;
        // A null QString is hashed as zero bytes, the same as empty text.
        QTest::newRow("empty") << QString() << u"e3b0c44298fc"_qs;
        // UTF-8 of U+00E9 is c3 a9; SHA-256 of those two bytes.
        QTest::newRow("utf-8") << u"\u00e9"_qs
                               << QString::fromLatin1(QCryptographicHash::hash(
                                                          "\xc3\xa9", QCryptographicHash::Sha256)
                                                          .toHex()
                                                          .left(12));
    }

    void sha256Prefix12()
    {
        QFETCH(QString, text);
        QFETCH(QString, prefix);
        QCOMPARE(CryptoBox::sha256Prefix12(text), prefix);
    }

    // The layout is the phone's: an independent AES-GCM (Python's cryptography) must
    // open what is sealed here and seal what opens here.
    void interoperatesWithPythonCryptography()
    {
        const QByteArray key = randomBytes(32);
        const QByteArray plaintext = randomBytes(1000) + "\x00tail";

        // Python seals with its own random nonce and prints nonce and sealed bytes as two base64
        // fields. AESGCM.encrypt appends the tag just as CryptoBox does, so the pair goes straight
        // into decrypt.
        const QByteArray sealedThere = runPython(
            QStringLiteral(
                "import base64, os, sys\n"
                "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                "key = base64.b64decode(sys.argv[1]); data = base64.b64decode(sys.argv[2])\n"
                "nonce = os.urandom(12)\n"
                "sealed = AESGCM(key).encrypt(nonce, data, None)\n"
                "print(base64.b64encode(nonce).decode(), base64.b64encode(sealed).decode())\n"),
            {QString::fromLatin1(b64(key)), QString::fromLatin1(b64(plaintext))});
        const QList<QByteArray> parts = sealedThere.split(' ');
        // A field count other than two means the script did not run or printed something else, as
        // happens when the interpreter or the package is absent.
        QVERIFY2(parts.size() == 2,
                 "Python with python3-cryptography must run at /usr/bin/python3");
        const auto opened = CryptoBox::decrypt(parts[0], parts[1], key);
        QVERIFY(opened);
        QCOMPARE(*opened, plaintext);

        const auto sealedHere = CryptoBox::encrypt(plaintext, key);
        QVERIFY(sealedHere);
        // In the reverse direction, Python rejects malformed base64 through validate=True, asserts
        // the 12-byte nonce, and prints the plaintext base64-encoded so that arbitrary bytes
        // survive stdout.
        const QByteArray openedThere = runPython(
            QStringLiteral(
                "import base64, sys\n"
                "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                "key, nonce, sealed = (base64.b64decode(a, validate=True) for a in sys.argv[1:4])\n"
                "assert len(nonce) == 12\n"
                "print(base64.b64encode(AESGCM(key).decrypt(nonce, sealed, None)).decode())\n"),
            {QString::fromLatin1(b64(key)), QString::fromLatin1(sealedHere->nonceB64),
             QString::fromLatin1(sealedHere->ciphertextB64)});
        QVERIFY2(!openedThere.isEmpty(), "Python could not open the payload sealed here");
        // fromBase64 undoes the script's encoding before the comparison with the original
        // plaintext.
        QCOMPARE(QByteArray::fromBase64(openedThere), plaintext);
    }
};

// QTEST_GUILESS_MAIN creates a main that runs every private slot without a GUI application.
QTEST_GUILESS_MAIN(TestCryptoBox)
#include "tst_cryptobox.moc"
