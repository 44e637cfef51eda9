// SPDX-License-Identifier: MIT
// AESEncryption against published known answers, its padding rules, the
// inputs it refuses, and agreement of its block engines on random data.
#include "nuvtestmain.h"

#include <AESEncryption.h>
#include <AESEncryption_p.h>

#include <QProcess>
#include <QRandomGenerator>

using Aes = AESEncryption::Aes;
using Mode = AESEncryption::Mode;
using Padding = AESEncryption::Padding;

// The macro specialises a Qt template, so it stands at global scope, outside the unnamed
// namespace, and ahead of the addColumn() and QFETCH uses of these enums.
Q_DECLARE_METATYPE(AESEncryption::Aes)
Q_DECLARE_METATYPE(AESEncryption::Mode)
Q_DECLARE_METATYPE(AESEncryption::Padding)

namespace {

// fromHex() skips characters that are not hex digits without reporting them, so a typing slip in a
// vector shows up as a wrong length or a failed comparison, not as an error here.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// The enum value is the array index and is not checked, so the names must keep the order of Mode.
// The callers pass 0 to 3; the Mode(4) rows of refused_data() write their own label.
const char *modeName(Mode m)
{
    static const char *names[] = { "ECB", "CBC", "CFB", "OFB" };
    return names[m];
}

// Indexed like modeName(), valid for 0 to 2 only. Aes(3), which unknownLevelIsAes128() uses, must
// not be passed here.
const char *levelName(Aes a)
{
    static const char *names[] = { "128", "192", "256" };
    return names[a];
}

// Serves as the failure text of checks inside engine loops, where the row name alone does not tell
// which engine gave the wrong bytes. The results are string literals, so the pointers stay valid.
const char *engineName(NuvAes::Engine e)
{
    switch (e) {
    case NuvAes::Engine::Portable:
        return "portable";
    case NuvAes::Engine::Hardware:
        return "hardware";
    case NuvAes::Engine::Reference:
        return "reference";
    default:
        return "auto";
    }
}

// Every engine this machine can run; the portable one comes first because
// it is the reference the others are compared with.
QList<NuvAes::Engine> engines()
{
    QList<NuvAes::Engine> list { NuvAes::Engine::Portable, NuvAes::Engine::Reference };
    // Callers wrap setEngine() in QVERIFY, and it returns false for Hardware on a machine without
    // the instructions, so listing that engine there would fail the tests instead of skipping it.
    if (NuvAes::hardwareSupported())
        list << NuvAes::Engine::Hardware;
    return list;
}

// Draws from the caller's generator and moves it on, so the order of the calls decides the data.
// With a fixed seed a failing row sees the same bytes on the next run.
QByteArray randomBytes(QRandomGenerator &rng, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(rng.bounded(256));
    return bytes;
}

// The expected values in keySchedule_data() and sp80038a_data() belong to exactly these keys and,
// for the modes that take one, to kIv. A changed byte here invalidates those rows.
const QByteArray kKey128 = hex("2b7e151628aed2a6abf7158809cf4f3c");
const QByteArray kKey192 = hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
const QByteArray kKey256 = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// The same 16 bytes as the key string in tool_data(), which passes that string as both key and IV
// and can therefore use kIv for the expected side.
const QByteArray kIv = hex("000102030405060708090a0b0c0d0e0f");

} // namespace

// The engine is set through a free function and not per AESEncryption object, so the last engine
// of a loop over engines() would carry over into the next test if init() did not reset it. Fixed
// vectors tie the results to the standards, round trips and padding rows pin the rules of the
// class, and enginesAgree() extends the check to random data by comparing the engines with each
// other.
class TestAESEncryption : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each data row as well as before each test function, so a row
    // that stops halfway through an engine loop does not influence the following one.
    void init() { QVERIFY(NuvAes::setEngine(NuvAes::Engine::Auto)); }
    void cleanupTestCase() { NuvAes::setEngine(NuvAes::Engine::Auto); }

    void autoPicksHardwareWhenPresent()
    {
        // Relies on init() having just chosen Auto. engine() reports the engine that Auto resolved
        // to, not Auto itself.
        QCOMPARE(NuvAes::engine(),
            NuvAes::hardwareSupported() ? NuvAes::Engine::Hardware : NuvAes::Engine::Portable);
        // The return value tells whether the engine could be selected, so it has to equal
        // hardwareSupported() on machines with and without the instructions.
        QCOMPARE(NuvAes::setEngine(NuvAes::Engine::Hardware), NuvAes::hardwareSupported());
        qInfo("AES instructions %s", NuvAes::hardwareSupported() ? "used" : "absent");
    }

    void fips197AppendixC_data()
    {
        QTest::addColumn<Aes>("level");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("cipherText");
        QTest::newRow("AES-128") << AESEncryption::AES_128
                                 << hex("000102030405060708090a0b0c0d0e0f")
                                 << hex("69c4e0d86a7b0430d8cdb78070b4c55a");
        QTest::newRow("AES-192") << AESEncryption::AES_192
                                 << hex("000102030405060708090a0b0c0d0e0f1011121314151617")
                                 << hex("dda97ca4864cdfe06eaf70a0ec0d7191");
        QTest::newRow("AES-256")
            << AESEncryption::AES_256
            << hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
            << hex("8ea2b7ca516745bfeafc49904b496089");
    }
    void fips197AppendixC()
    {
        QFETCH(Aes, level);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, cipherText);
        const QByteArray plain = hex("00112233445566778899aabbccddeeff");
        for (NuvAes::Engine e : engines()) {
            QVERIFY(NuvAes::setEngine(e));
            // ZERO adds nothing to a whole block, so the result is exactly the 16 bytes of the
            // vector; PKCS7 would append a second block. ECB uses no IV, hence the empty array.
            const QByteArray enc = AESEncryption::Crypt(
                level, AESEncryption::ECB, plain, key, QByteArray(), AESEncryption::ZERO);
            QVERIFY2(enc == cipherText, engineName(e));
            const QByteArray dec = AESEncryption::Decrypt(
                level, AESEncryption::ECB, enc, key, QByteArray(), AESEncryption::ZERO);
            QVERIFY2(dec == plain, engineName(e));
        }
    }

    // The last word of each FIPS-197 appendix A schedule.
    void keySchedule_data()
    {
        QTest::addColumn<Aes>("level");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("lastWord");
        QTest::newRow("AES-128") << AESEncryption::AES_128 << kKey128 << hex("b6630ca6");
        QTest::newRow("AES-192") << AESEncryption::AES_192 << kKey192 << hex("01002202");
        QTest::newRow("AES-256") << AESEncryption::AES_256 << kKey256 << hex("706c631e");
    }
    void keySchedule()
    {
        QFETCH(Aes, level);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, lastWord);
        const QByteArray expanded = AESEncryption::ExpandKey(level, AESEncryption::CBC, key);
        // There is one 16-byte round key more than there are rounds: 11, 13 or 15 of them, which
        // makes 176, 208 or 240 bytes for levels 0, 1 and 2.
        QCOMPARE(expanded.size(), 16 * (11 + 2 * int(level)));
        QCOMPARE(expanded.left(key.size()), key);
        // Each later word is derived from earlier ones, so a slip early in the expansion carries
        // through to the last four bytes.
        QCOMPARE(expanded.right(4), lastWord);

        // Extra key bytes ride behind the round keys and change nothing.
        const QByteArray longer = key + hex("0102030405060708");
        // The level and not the key length selects the cipher: for AES-128 the longer key has 24
        // bytes, which would suit AES-192, yet the result is the 176-byte schedule followed by the
        // 8 extra bytes.
        const QByteArray expandedLonger
            = AESEncryption::ExpandKey(level, AESEncryption::CBC, longer);
        QCOMPARE(expandedLonger, expanded + hex("0102030405060708"));
        // At AES-256 the longer key has 32 + 8 = 40 bytes. The 37 bytes of text become three
        // blocks with PKCS7, so chaining is covered too.
        const QByteArray text = "forty-byte keys use their first bytes";
        QCOMPARE(AESEncryption::Crypt(
                     level, AESEncryption::CBC, text, longer, kIv, AESEncryption::PKCS7),
            AESEncryption::Crypt(level, AESEncryption::CBC, text, key, kIv, AESEncryption::PKCS7));
    }

    // Each engine expands the key into its own schedule; every round key of
    // every engine is the FIPS-197 schedule of expandKey(), and the hardware
    // engine's decryption keys are the portable engine's.
    void engineSchedulesMatchExpandKey()
    {
        QRandomGenerator rng(4242);
        for (int level = 0; level < 3; ++level) {
            // Levels 0, 1 and 2 give 4, 6 and 8 key words of four bytes, and from those 10, 12 and
            // 14 rounds.
            const int keyWords = 4 + 2 * level;
            const int rounds = keyWords + 6;
            // Here round counts random keys, 50 for each level; it is not a cipher round, which
            // the variable rounds above refers to.
            for (int round = 0; round < 50; ++round) {
                const QByteArray key = randomBytes(rng, 4 * keyWords);
                const QByteArray want
                    = AESEncryption::ExpandKey(Aes(level), AESEncryption::ECB, key);
                const auto *k = reinterpret_cast<const uint8_t *>(key.constData());
                NuvAes::Schedule portable;
                NuvAes::portableOps().setKey(portable, k, keyWords, true);
                QCOMPARE(portable.rounds, rounds);
                QByteArray words;
                // The portable schedule keeps 32-bit words with the first key byte on top, so they
                // are unpacked from the highest byte down: 0x2b7e1516 becomes 2b 7e 15 16. AES-128
                // has 4 * 11 = 44 words, the 176 bytes that ExpandKey() returns.
                for (int i = 0; i < 4 * (rounds + 1); ++i) {
                    for (int shift : { 24, 16, 8, 0 })
                        words.append(char(portable.encWords[i] >> shift));
                }
                QCOMPARE(words.toHex(), want.toHex());
                // hardwareOps() is only dereferenced past this point, so machines without the
                // instructions check the portable schedule alone.
                if (!NuvAes::hardwareSupported())
                    continue;
                NuvAes::Schedule hardware;
                NuvAes::hardwareOps()->setKey(hardware, k, keyWords, true);
                QCOMPARE(hardware.rounds, rounds);
                const int bytes = 16 * (rounds + 1);
                // The hardware schedule already holds its round keys in byte order, so its memory
                // is compared directly, without the shifting the portable words need. The hex form
                // makes a mismatch readable.
                QCOMPARE(QByteArray(reinterpret_cast<const char *>(hardware.enc), bytes).toHex(),
                    want.toHex());
                // ExpandKey() yields only the encryption schedule, so the decryption keys are
                // measured against the portable ones. The comparison is by position, which means
                // both engines must also store them in the same order.
                QByteArray decWords;
                for (int i = 0; i < 4 * (rounds + 1); ++i) {
                    for (int shift : { 24, 16, 8, 0 })
                        decWords.append(char(portable.decWords[i] >> shift));
                }
                QCOMPARE(QByteArray(reinterpret_cast<const char *>(hardware.dec), bytes).toHex(),
                    decWords.toHex());
            }
        }
    }

    void sp80038a_data()
    {
        QTest::addColumn<Aes>("level");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("cipherText");
        const Aes a128 = AESEncryption::AES_128, a192 = AESEncryption::AES_192,
                  a256 = AESEncryption::AES_256;
        QTest::newRow("ECB-AES128")
            << a128 << AESEncryption::ECB << kKey128
            << hex("3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
                   "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4");
        QTest::newRow("CBC-AES128")
            << a128 << AESEncryption::CBC << kKey128
            << hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                   "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
        QTest::newRow("CFB128-AES128")
            << a128 << AESEncryption::CFB << kKey128
            << hex("3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                   "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6");
        // CFB and OFB both xor the first plaintext block with the encrypted IV, so the first 16
        // bytes equal those of the CFB128 row above. From the second block on they differ, as CFB
        // feeds back ciphertext and OFB the cipher output.
        QTest::newRow("OFB-AES128")
            << a128 << AESEncryption::OFB << kKey128
            << hex("3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
                   "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e");
        // AES-192 has only CBC and OFB vectors here; its ECB and CFB are run by roundTrip() and
        // enginesAgree().
        QTest::newRow("CBC-AES192")
            << a192 << AESEncryption::CBC << kKey192
            << hex("4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
                   "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd");
        QTest::newRow("OFB-AES192")
            << a192 << AESEncryption::OFB << kKey192
            << hex("cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c1100401"
                   "8d9a9aeac0f6596f559c6d4daf59a5f26d9f200857ca6c3e9cac524bd9acc92a");
        QTest::newRow("ECB-AES256")
            << a256 << AESEncryption::ECB << kKey256
            << hex("f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
                   "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7");
        QTest::newRow("CBC-AES256")
            << a256 << AESEncryption::CBC << kKey256
            << hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                   "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
        QTest::newRow("CFB128-AES256")
            << a256 << AESEncryption::CFB << kKey256
            << hex("dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
                   "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471");
        QTest::newRow("OFB-AES256")
            << a256 << AESEncryption::OFB << kKey256
            << hex("dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
                   "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484");
    }
    void sp80038a()
    {
        QFETCH(Aes, level);
        QFETCH(Mode, mode);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, cipherText);
        const QByteArray plain
            = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                  "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
        for (NuvAes::Engine e : engines()) {
            QVERIFY(NuvAes::setEngine(e));
            // The plaintext is four whole blocks, so ZERO leaves its length alone and the output
            // can be compared with the vector byte for byte. The same object then decodes, with
            // the IV passed again, so nothing may linger from encoding.
            AESEncryption aes(level, mode, AESEncryption::ZERO);
            QVERIFY2(aes.encode(plain, key, kIv) == cipherText, engineName(e));
            QVERIFY2(aes.decode(cipherText, key, kIv) == plain, engineName(e));
            // 37 bytes are two full blocks and 5 bytes of the third. ECB and CBC can only decode
            // whole blocks and refuse such a length, as refused_data() shows.
            if (mode == AESEncryption::CFB || mode == AESEncryption::OFB) {
                // The stream modes decode a ragged end to a short last block.
                QVERIFY2(
                    aes.decode(cipherText.left(37), key, kIv) == plain.left(37), engineName(e));
            }
        }
    }

    void roundTrip_data()
    {
        QTest::addColumn<Aes>("level");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<Padding>("padding");
        QTest::addColumn<int>("size");
        // Indexed by the same number that is cast to Padding below, so the names must follow the
        // order of that enum.
        const char *paddingNames[] = { "ZERO", "PKCS7", "ISO" };
        for (int l = 0; l < 3; ++l) {
            for (int m = 0; m < 4; ++m) {
                for (int p = 0; p < 3; ++p) {
                    // The small sizes sit on and beside the one-block and two-block borders; 1000
                    // is 62 blocks and 8 bytes, long enough for the paths that take eight blocks
                    // at a time.
                    for (int size : { 1, 15, 16, 17, 31, 32, 1000 }) {
                        QTest::addRow("AES-%s %s %s %d bytes", levelName(Aes(l)), modeName(Mode(m)),
                            paddingNames[p], size)
                            << Aes(l) << Mode(m) << Padding(p) << size;
                    }
                }
            }
        }
    }
    void roundTrip()
    {
        QFETCH(Aes, level);
        QFETCH(Mode, mode);
        QFETCH(Padding, padding);
        QFETCH(int, size);
        // The second term is at most 2 * 16 + 3 * 4 + 2 = 46, below 131, so no two rows share a
        // seed. A row draws the same data whether it runs alone or with the others.
        QRandomGenerator rng(quint32(size) * 131 + quint32(level * 16 + mode * 4 + padding));
        QByteArray text = randomBytes(rng, size);
        // The fixed last byte matters for ISO too: sizes 16 and 32 get no marker, so a random text
        // that happened to end in 0x80 and zeros would be cut by removePadding().
        text[size - 1] = 'z'; // zero padding cannot keep trailing zero bytes
        const QByteArray key = randomBytes(rng, 16 + 8 * int(level));
        const QByteArray iv = randomBytes(rng, 16);

        AESEncryption aes(level, mode, padding);
        const QByteArray enc = aes.encode(text, key, iv);
        // PKCS7 adds at least one byte, so 15 becomes 16 and 16 becomes 32. The other two only
        // fill up a started block: 16 stays 16 and 17 becomes 32. This holds for the stream modes
        // as well, since encode pads in each mode.
        const int padded
            = padding == AESEncryption::PKCS7 ? (size / 16 + 1) * 16 : (size + 15) / 16 * 16;
        QCOMPARE(enc.size(), padded);
        const QByteArray dec = aes.decode(enc, key, iv);
        // decode() returns the padding along with the text; taking it off is a separate call,
        // which the next check makes.
        QCOMPARE(dec.size(), padded);
        QCOMPARE(aes.removePadding(dec), text);
        // The static functions must give the same result as the object, so the whole way back is
        // repeated through them.
        QCOMPARE(AESEncryption::RemovePadding(
                     AESEncryption::Decrypt(level, mode, enc, key, iv, padding), padding),
            text);
    }

    // What encode adds at the block boundary, seen by decoding without
    // removing the padding.
    void paddingAtBoundary_data()
    {
        QTest::addColumn<Padding>("padding");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("added");
        const QByteArray none;
        QTest::newRow("ZERO aligned adds nothing") << AESEncryption::ZERO << 16 << none;
        QTest::newRow("ZERO empty stays empty") << AESEncryption::ZERO << 0 << none;
        QTest::newRow("ZERO 17 bytes") << AESEncryption::ZERO << 17 << QByteArray(15, '\0');
        // The extra block lets the last byte always hold a count. Without it, text that ends in a
        // small byte value could not be told from padding.
        QTest::newRow("PKCS7 aligned adds a block")
            << AESEncryption::PKCS7 << 16 << QByteArray(16, '\x10');
        QTest::newRow("PKCS7 empty is one block")
            << AESEncryption::PKCS7 << 0 << QByteArray(16, '\x10');
        QTest::newRow("PKCS7 15 bytes") << AESEncryption::PKCS7 << 15 << QByteArray(1, '\x01');
        QTest::newRow("ISO 17 bytes")
            << AESEncryption::ISO << 17 << QByteArray(1, '\x80') + QByteArray(14, '\0');
        // With no gap to fill, not even the 0x80 marker is written, so removal cannot tell a text
        // that itself ends in 0x80 and zeros from a padded one.
        QTest::newRow("ISO aligned adds nothing") << AESEncryption::ISO << 32 << none;
        QTest::newRow("ISO empty stays empty") << AESEncryption::ISO << 0 << none;
        QTest::newRow("ISO 31 bytes") << AESEncryption::ISO << 31 << QByteArray(1, '\x80');
        // 20 bytes are filled up with 12 zeros to 32. Removal treats an unknown value differently
        // and leaves the data alone, as the last row of removePadding_data() shows.
        QTest::newRow("unknown padding as zero") << Padding(9) << 20 << QByteArray(12, '\0');
    }
    void paddingAtBoundary()
    {
        QFETCH(Padding, padding);
        QFETCH(int, size);
        QFETCH(QByteArray, added);
        const QByteArray text(size, 'a');
        // CFB and OFB could encode a ragged end, but encode pads for them too, so the same sizes
        // are expected in the four modes.
        for (int m = 0; m < 4; ++m) {
            AESEncryption aes(AESEncryption::AES_128, Mode(m), padding);
            const QByteArray enc = aes.encode(text, kKey128, kIv);
            QCOMPARE(enc.size(), size + added.size());
            QCOMPARE(aes.decode(enc, kKey128, kIv), text + added);
        }
    }

    void removePadding_data()
    {
        QTest::addColumn<Padding>("padding");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        // 15 bytes, one short of a block, so that a row can append the final byte it wants to
        // examine.
        const QByteArray block = QByteArray(15, 'b');
        QTest::newRow("empty") << AESEncryption::PKCS7 << QByteArray() << QByteArray();
        QTest::newRow("ZERO strips every trailing zero")
            << AESEncryption::ZERO << hex("61000000") << hex("61");
        QTest::newRow("ZERO all zero gives empty")
            << AESEncryption::ZERO << hex("0000") << QByteArray();
        QTest::newRow("PKCS7 one byte") << AESEncryption::PKCS7 << block + '\x01' << block;
        QTest::newRow("PKCS7 whole array")
            << AESEncryption::PKCS7 << QByteArray(16, '\x10') << QByteArray();
        // 0x20 asks for 32 bytes to be removed from an array of 16; a count larger than the data
        // leaves it whole.
        QTest::newRow("PKCS7 0x20 in 16 bytes unchanged")
            << AESEncryption::PKCS7 << block + '\x20' << block + '\x20';
        QTest::newRow("PKCS7 zero last byte unchanged")
            << AESEncryption::PKCS7 << block + '\0' << block + '\0';
        // Read as unsigned the byte is 144, more than the 16 bytes present, so the expected result
        // does not depend on whether char is signed.
        QTest::newRow("PKCS7 0x90 reads negative, unchanged")
            << AESEncryption::PKCS7 << block + '\x90' << block + '\x90';
        // The last byte, 3, takes off three of the five bytes and leaves 61 62, although the
        // removed 63 and 64 are not 03.
        QTest::newRow("PKCS7 pad bytes not compared")
            << AESEncryption::PKCS7 << hex("6162636403") << hex("6162");
        QTest::newRow("ISO cuts at the last 0x80")
            << AESEncryption::ISO << hex("6180000000") << hex("61");
        // Trailing zeros are skipped back to the 0x80 and the cut is made there, whether encode
        // wrote that marker or the text brought it along.
        QTest::newRow("ISO text ending 80 00 00 loses it")
            << AESEncryption::ISO << block + hex("800000") << block;
        QTest::newRow("ISO last non-zero not 0x80 unchanged")
            << AESEncryption::ISO << hex("61810000") << hex("61810000");
        // Without a marker nothing is cut, whereas ZERO turns the same kind of input into an empty
        // array.
        QTest::newRow("ISO all zero unchanged")
            << AESEncryption::ISO << hex("000000") << hex("000000");
        QTest::newRow("unknown padding unchanged") << Padding(5) << hex("618000") << hex("618000");
    }
    void removePadding()
    {
        QFETCH(Padding, padding);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(AESEncryption::RemovePadding(text, padding), expected);
        // The level and mode of this object are arbitrary: removal depends on the padding alone
        // and must agree with the static function.
        QCOMPARE(
            AESEncryption(AESEncryption::AES_192, AESEncryption::OFB, padding).removePadding(text),
            expected);
    }

    // Refused inputs give an empty array on every engine; under the
    // sanitizer build they also prove that nothing reads past a buffer.
    void refused_data()
    {
        QTest::addColumn<Aes>("level");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        const Aes a128 = AESEncryption::AES_128, a256 = AESEncryption::AES_256;
        // Two whole blocks, a length that both directions take in each mode, so a row using this
        // text is refused for its key, IV or mode and not for its length.
        const QByteArray text(32, 't');
        for (bool encrypt : { true, false }) {
            const char *dir = encrypt ? "encode" : "decode";
            QTest::addRow("%s CBC 8-byte IV", dir)
                << a128 << AESEncryption::CBC << encrypt << text << kKey128 << kIv.left(8);
            QTest::addRow("%s CFB null IV", dir)
                << a128 << AESEncryption::CFB << encrypt << text << kKey128 << QByteArray();
            QTest::addRow("%s OFB 17-byte IV", dir)
                << a128 << AESEncryption::OFB << encrypt << text << kKey128 << kIv + 'x';
            QTest::addRow("%s ECB 15-byte key", dir) << a128 << AESEncryption::ECB << encrypt
                                                     << text << kKey128.left(15) << QByteArray();
            QTest::addRow("%s ECB empty key", dir)
                << a128 << AESEncryption::ECB << encrypt << text << QByteArray() << QByteArray();
            // 24 bytes would be a full AES-192 key, but the level asks for 32, and the cipher is
            // not lowered to fit the key.
            QTest::addRow("%s CFB AES-256 with 24-byte key", dir)
                << a256 << AESEncryption::CFB << encrypt << text << kKey192 << kIv;
            QTest::addRow("%s OFB AES-192 with 16-byte key", dir)
                << AESEncryption::AES_192 << AESEncryption::OFB << encrypt << text << kKey128
                << kIv;
            // Mode(4) is the first value after the four modes. Key and IV are good here, so only
            // the mode can cause the refusal.
            QTest::addRow("%s unknown mode", dir)
                << a128 << Mode(4) << encrypt << text << kKey128 << kIv;
        }
        // Length is a reason to refuse only when decoding ECB or CBC, because encode fills up the
        // last block first. These rows therefore stand outside the loop over both directions.
        QTest::newRow("decode ECB 17 bytes") << a128 << AESEncryption::ECB << false
                                             << QByteArray(17, 'c') << kKey128 << QByteArray();
        QTest::newRow("decode ECB 15 bytes") << a128 << AESEncryption::ECB << false
                                             << QByteArray(15, 'c') << kKey128 << QByteArray();
        QTest::newRow("decode CBC 31 bytes")
            << a256 << AESEncryption::CBC << false << QByteArray(31, 'c') << kKey256 << kIv;
        QTest::newRow("decode CBC 1 byte")
            << a128 << AESEncryption::CBC << false << QByteArray(1, 'c') << kKey128 << kIv;
    }
    void refused()
    {
        QFETCH(Aes, level);
        QFETCH(Mode, mode);
        QFETCH(bool, encrypt);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        for (NuvAes::Engine e : engines()) {
            QVERIFY(NuvAes::setEngine(e));
            // With PKCS7 a successful encode returns at least one block, and a successful decode
            // keeps the length of its non-empty input, so an empty result can only mean refusal.
            AESEncryption aes(level, mode, AESEncryption::PKCS7);
            const QByteArray out = encrypt ? aes.encode(text, key, iv) : aes.decode(text, key, iv);
            QVERIFY2(out.isEmpty(), engineName(e));
        }
        // The minimum is 16, 24 or 32 bytes by level. Only the rows with a short key get here; a
        // bad IV, mode or text length has no bearing on key expansion.
        if (key.size() < 16 + 8 * int(level))
            QVERIFY(AESEncryption::ExpandKey(level, mode, key).isEmpty());
    }

    void accepted_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<int>("size");
        QTest::newRow("ECB with null IV") << AESEncryption::ECB << QByteArray() << 32;
        // The two-byte IV would be refused in the other modes; ECB never uses it, so its length is
        // not held against the call.
        QTest::newRow("ECB ignores a bad IV") << AESEncryption::ECB << QByteArray("xy") << 16;
        QTest::newRow("CFB 5 bytes") << AESEncryption::CFB << kIv << 5;
        QTest::newRow("OFB 1 byte") << AESEncryption::OFB << kIv << 1;
        QTest::newRow("OFB 33 bytes") << AESEncryption::OFB << kIv << 33;
        QTest::newRow("CBC empty") << AESEncryption::CBC << kIv << 0;
    }
    void accepted()
    {
        QFETCH(Mode, mode);
        QFETCH(QByteArray, iv);
        QFETCH(int, size);
        const QByteArray text(size, 'q');
        // Decrypting comes first because any bytes of a permitted length count as ciphertext, with
        // no padding check. This shows that the length is taken as it is, before encrypting has to
        // lead back to the text.
        const QByteArray dec = AESEncryption::Decrypt(
            AESEncryption::AES_128, mode, text, kKey128, iv, AESEncryption::ZERO);
        QCOMPARE(dec.size(), size);
        // Encrypting pads 5 bytes to 16, so the result is cut back to size. In the stream modes
        // the zeros added behind the text do not alter the bytes before them.
        QCOMPARE(AESEncryption::Crypt(
                     AESEncryption::AES_128, mode, dec, kKey128, iv, AESEncryption::ZERO)
                     .left(size),
            text);
    }

    void unknownLevelIsAes128()
    {
        const QByteArray text = "sixteen byte msg";
        // The 32-byte key is long enough for each level, so a short key cannot be the cause of a
        // difference; AES-128 uses its first 16 bytes. The text is one whole block, which ZERO
        // leaves unpadded.
        QCOMPARE(AESEncryption::Crypt(
                     Aes(3), AESEncryption::CBC, text, kKey256, kIv, AESEncryption::ZERO),
            AESEncryption::Crypt(AESEncryption::AES_128, AESEncryption::CBC, text, kKey256, kIv,
                AESEncryption::ZERO));
    }

    // The portable engine is the reference: the textbook operations and the
    // AES-instruction engine must give its bytes on random input, including
    // ragged stream-mode ends and lengths that exercise the eight-block paths.
    void enginesAgree_data()
    {
        QTest::addColumn<Aes>("level");
        QTest::addColumn<Mode>("mode");
        for (int l = 0; l < 3; ++l) {
            for (int m = 0; m < 4; ++m)
                QTest::addRow("AES-%s %s", levelName(Aes(l)), modeName(Mode(m)))
                    << Aes(l) << Mode(m);
        }
    }
    void enginesAgree()
    {
        QFETCH(Aes, level);
        QFETCH(Mode, mode);
        // Level and mode give twelve different seeds, 1000 to 1011, so each row has data of its
        // own that repeats from run to run.
        QRandomGenerator rng(quint32(1000 + level * 4 + mode));
        const bool stream = mode == AESEncryption::CFB || mode == AESEncryption::OFB;
        // 127, 128 and 129 surround eight blocks of 16 bytes, 2055 is 128 blocks and 7 bytes, and
        // 70000 is exactly 4375 blocks.
        for (int size : { 0, 1, 16, 100, 127, 128, 129, 255, 2048 + 7, 70000 }) {
            const QByteArray text = randomBytes(rng, size);
            // Adds 0 to 3 surplus key bytes, for example 3 at size 127 and none at 128, so each
            // engine also has to ignore what lies behind the key it needs.
            const QByteArray key = randomBytes(rng, 16 + 8 * int(level) + (size & 3));
            const QByteArray iv = randomBytes(rng, 16);
            // ECB and CBC refuse ragged ciphertext, so 100 is rounded down to 96 for them, while
            // the stream modes keep 100. It is drawn before the engine loop so that the engines
            // share one input.
            const QByteArray cipherText = randomBytes(rng, stream ? size : size / 16 * 16);

            QByteArray wantEnc, wantDec;
            for (NuvAes::Engine e : engines()) {
                if (e == NuvAes::Engine::Reference && size > 4096)
                    continue; // byte-wise and slow; smaller sizes cover it
                QVERIFY(NuvAes::setEngine(e));
                AESEncryption aes(level, mode, AESEncryption::PKCS7);
                const QByteArray enc = aes.encode(text, key, iv);
                const QByteArray dec = aes.decode(cipherText, key, iv);
                // This branch must run before the comparisons below, which is why engines() puts
                // Portable first. With nothing to be compared to, this engine is checked by its
                // own round trip instead; left() drops the PKCS7 bytes.
                if (e == NuvAes::Engine::Portable) {
                    wantEnc = enc;
                    wantDec = dec;
                    QCOMPARE(aes.decode(enc, key, iv).left(size), text);
                    QCOMPARE(dec.size(), cipherText.size());
                    continue;
                }
                QVERIFY2(enc == wantEnc,
                    qPrintable(QStringLiteral("%1 encode, %2 bytes")
                                   .arg(QLatin1String(engineName(e)))
                                   .arg(size)));
                QVERIFY2(dec == wantDec,
                    qPrintable(QStringLiteral("%1 decode, %2 bytes")
                                   .arg(QLatin1String(engineName(e)))
                                   .arg(size)));
            }
        }
    }

    // The command-line tool: known answer in hex, a binary round trip, and
    // the exit status of refused input (1) and bad arguments (2).
    void tool_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("output");
        const QString key = QStringLiteral("000102030405060708090a0b0c0d0e0f");
        // Splits at single spaces. A text ending in an option name, such as --key, takes its value
        // from the list appended to it.
        auto words
            = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
        QTest::newRow("enc known answer")
            << words("enc --mode ECB --bits 128 --padding ZERO --hex --key") + QStringList { key }
            << QByteArray("00112233445566778899aabbccddeeff") << 0
            << QByteArray("69c4e0d86a7b0430d8cdb78070b4c55a\n");
        // The explicit length of 11 keeps the zero byte inside the text, which a plain literal
        // would end at. Without --hex the tool writes the raw bytes, so no newline is expected
        // after them.
        QTest::newRow("dec strips padding")
            << words("dec --mode CBC --bits 128 --padding PKCS7 --iv")
                + QStringList { key, QStringLiteral("--key"), key }
            << AESEncryption::Crypt(AESEncryption::AES_128, AESEncryption::CBC,
                   QByteArray("binary\0text", 11), hex("000102030405060708090a0b0c0d0e0f"), kIv,
                   AESEncryption::PKCS7)
            << 0 << QByteArray("binary\0text", 11);
        // The arguments are well formed, so the tool gets as far as the cipher, which refuses 16
        // key bytes where 32 are needed. That makes the status 1 and not 2.
        QTest::newRow("short key refused")
            << words("enc --mode ECB --bits 256 --padding ISO --key") + QStringList { key }
            << QByteArray("x") << 1 << QByteArray();
        // Leaving out --iv is not an argument error, as ECB does without one; the refusal comes
        // from the mode, with status 1.
        QTest::newRow("missing IV refused")
            << words("enc --mode OFB --bits 128 --padding ISO --key") + QStringList { key }
            << QByteArray("x") << 1 << QByteArray();
        QTest::newRow("ragged CBC ciphertext refused")
            << words("dec --mode CBC --bits 128 --padding ISO --iv")
                + QStringList { key, QStringLiteral("--key"), key }
            << QByteArray(20, 'c') << 1 << QByteArray();
        QTest::newRow("bad hex key") << words("enc --mode ECB --bits 128 --padding ISO --key 0x12")
                                     << QByteArray() << 2 << QByteArray();
        // The one-byte key would be refused with status 1, so the expected 2 also shows that a bad
        // mode name is reported ahead of it.
        QTest::newRow("unknown mode") << words("enc --mode CTR --bits 128 --padding ISO --key 00")
                                      << QByteArray() << 2 << QByteArray();
        QTest::newRow("no direction") << words("--mode ECB --bits 128 --padding ISO --key 00")
                                      << QByteArray() << 2 << QByteArray();
    }
    void tool()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QByteArray, output);
        QProcess p;
        p.start(QStringLiteral(NUVTOOL_PATH), QStringList { QStringLiteral("aes") } + args);
        QVERIFY(p.waitForStarted());
        p.write(input);
        // Ends the tool's standard input once the written bytes are through. Without it, a tool
        // reading to the end of its input would wait until the timeout below.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitCode(), status);
        QCOMPARE(p.readAllStandardOutput(), output);
        // Both failure kinds must explain themselves on standard error: bad arguments with the
        // usage text, refused input with a message under the tool's name. The error output also
        // serves as the failure text of the check.
        if (status == 2)
            QVERIFY2(err.contains("usage: nuvtool aes"), err.constData());
        else if (status == 1)
            QVERIFY2(err.startsWith("nuvtool aes: "), err.constData());
    }
};

NUV_TEST_MAIN_CORE(TestAESEncryption)
#include "tst_aesencryption.moc"
