// SPDX-License-Identifier: MIT
#include "nuvtestmain.h"

#include <rc4.h>

#include <QTemporaryDir>

namespace {
// Returns the bytes 1, 2, 3 and so on up to the length: keyOfLength(5) is 01 02 03 04 05.
QByteArray keyOfLength(int bytes)
{
    QByteArray key;
    for (int i = 1; i <= bytes; ++i)
        key.append(char(i));
    return key;
}

// Uses a fresh cipher each time, because crypt() changes the state and a reused object would give
// other bytes for the same input.
QByteArray keyed(const QByteArray &key, const QByteArray &data)
{
    Rc4 rc4;
    rc4.setKey(key);
    return rc4.crypt(data);
}
} // namespace

// Tests the Rc4 class against published key streams, then the rules around it: what a second call
// does, what happens without a key, and how a file is read. State is the main theme. setKey() sets
// up the permutation, and each crypt() call on non-empty data changes it, so the result depends on
// the calls made before. Tests that need a clean start go through keyed() or a new object.
class TestRc4 : public QObject {
    Q_OBJECT

private slots:
    // Key streams for the keys 0x01, 0x0102, ... of each length, from the
    // published RC4 test vectors (RFC 6229).
    void publishedVectors_data()
    {
        QTest::addColumn<int>("keyBytes");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("expected");
        const struct {
            int bytes;
            int offset;
            const char *hex;
        } rows[] = {
            { 5, 0, "b2396305f03dc027ccc3524a0a1118a8" },
            { 5, 16, "6982944f18fc82d589c403a47a0d0919" },
            { 5, 240, "28cb1132c96ce286421dcaadb8b69eae" },
            { 5, 4096, "ff25b58995996707e51fbdf08b34d875" },
            { 7, 0, "293f02d47f37c9b633f2af5285feb46b" },
            { 7, 16, "e620f1390d19bd84e2e0fd752031afc1" },
            { 8, 0, "97ab8a1bf0afb96132f2f67258da15a8" },
            { 8, 16, "8263efdb45c4a18684ef87e6b19e5b09" },
            { 10, 0, "ede3b04643e586cc907dc21851709902" },
            { 10, 16, "03516ba78f413beb223aa5d4d2df6711" },
            { 16, 0, "9ac7cc9a609d1ef7b2932899cde41b97" },
            { 16, 16, "5248c4959014126a6e8a84f11d1a9e1c" },
            { 16, 4096, "a36a4c301ae8ac13610ccbc12256cacc" },
            { 24, 0, "0595e57fe5f0bb3c706edac8a4b2db11" },
            { 24, 16, "dfde31344a1af769c74f070aee9e2326" },
            { 32, 0, "eaa6bd25880bf93d3f5d1e4ca2611d91" },
            { 32, 16, "cfa45c9f7e714b54bdfa80027cb14380" },
            { 32, 4096, "f3e4c0a2e02d1d01f7f0a74618af2b48" },
        };
        for (const auto &r : rows) {
            // addRow() formats the name like printf, so the row with 5 bytes and offset 240 is
            // called "40-bit key, offset 240".
            QTest::addRow("%d-bit key, offset %d", r.bytes * 8, r.offset)
                << r.bytes << r.offset << QByteArray::fromHex(r.hex);
        }
    }
    void publishedVectors()
    {
        QFETCH(int, keyBytes);
        QFETCH(int, offset);
        QFETCH(QByteArray, expected);
        const QByteArray key = keyOfLength(keyBytes);
        // Encrypting zeros yields the key stream itself, since the cipher combines data and stream
        // by XOR. For offset 4096 that takes 4112 bytes, of which the last 16 are compared.
        const QByteArray zeros(offset + 16, '\0');

        QCOMPARE(keyed(key, zeros).mid(offset).toHex(), expected.toHex());

        // The overload with pointer and length must set up the same state as the one taking a
        // QByteArray.
        Rc4 raw;
        raw.setKey(reinterpret_cast<const unsigned char *>(key.constData()), key.size());
        QCOMPARE(raw.crypt(zeros).mid(offset), expected);
    }

    // Every length from 0 to 72 meets the same key stream, whether it ends on
    // a whole block or not.
    void everyLengthIsAPrefixOfTheStream()
    {
        const QByteArray key = QByteArrayLiteral("Key");
        QByteArray data = QByteArrayLiteral("Plaintext");
        // The filler depends on the current size, so the data is the same in every run: at size 9
        // the next letter is j.
        while (data.size() < 72)
            data.append(char('a' + data.size() % 26));
        const QByteArray whole = keyed(key, data);
        QCOMPARE(whole.left(9).toHex(), QByteArray("bbf316e8d940af0ad3")); // "Plaintext"
        // Each length starts with a newly keyed cipher, so a difference can come only from how the
        // end of the data is handled.
        for (int n = 0; n <= data.size(); ++n)
            QCOMPARE(keyed(key, data.left(n)), whole.left(n));
        // Encryption and decryption are the same operation; applying it again with a fresh key
        // setup restores the data.
        QCOMPARE(keyed(key, whole), data);
    }

    void eachCallRestartsTheIndices()
    {
        Rc4 rc4;
        rc4.setKey(keyOfLength(5));
        const QByteArray zeros(8, '\0');
        QCOMPARE(rc4.crypt(zeros).toHex(), QByteArray("b2396305f03dc027"));
        // A continuous stream would go on with ccc3524a0a1118a8; this call starts
        // over at i = j = 0 on the permutation the first call left behind.
        Rc4 copy = rc4;
        const QByteArray second = rc4.crypt(zeros);
        QCOMPARE(second.toHex(), QByteArray("839b0660e6c656b3"));
        // The copy was made before the second call and gives the same bytes afterwards, so it owns
        // its permutation and does not share it with rc4.
        QCOMPARE(copy.crypt(zeros), second);

        // So data encrypted in two calls decrypts in two calls of the same lengths.
        Rc4 enc;
        enc.setKey(QByteArrayLiteral("k"));
        const QByteArray a = enc.crypt(QByteArrayLiteral("first part, "));
        const QByteArray b = enc.crypt(QByteArrayLiteral("second part"));
        Rc4 dec;
        dec.setKey(QByteArrayLiteral("k"));
        // The pieces must be decrypted in the order of encryption. The second depends on the
        // permutation left by the first, and joining both into one call would not restart the
        // indices.
        QCOMPARE(dec.crypt(a), QByteArrayLiteral("first part, "));
        QCOMPARE(dec.crypt(b), QByteArrayLiteral("second part"));
    }

    void emptyDataLeavesTheStateAlone()
    {
        Rc4 rc4;
        rc4.setKey(keyOfLength(5));
        // An empty input must not touch the permutation: the next call still gives the beginning
        // of the stream.
        QCOMPARE(rc4.crypt(QByteArray()), QByteArray());
        QCOMPARE(rc4.crypt(QByteArray(8, '\0')).toHex(), QByteArray("b2396305f03dc027"));
    }

    void emptyKeyLeavesTheCipherUnkeyed_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("never keyed") << 0;
        QTest::newRow("empty QByteArray") << 1;
        QTest::newRow("null pointer") << 2;
        QTest::newRow("zero length") << 3;
        QTest::newRow("negative length") << 4;
    }
    void emptyKeyLeavesTheCipherUnkeyed()
    {
        QFETCH(int, how);
        static const unsigned char bytes[] = { 1, 2, 3 };
        Rc4 rc4;
        // The earlier key shows that an unusable one clears the cipher and does not leave the old
        // key in force.
        rc4.setKey(QByteArrayLiteral("an earlier key"));
        switch (how) {
        case 0:
            rc4 = Rc4();
            break;
        case 1:
            rc4.setKey(QByteArray());
            break;
        case 2:
            // The length is valid here, so the pointer has to be checked on its own.
            rc4.setKey(nullptr, 3);
            break;
        case 3:
            rc4.setKey(bytes, 0);
            break;
        case 4:
            rc4.setKey(bytes, -1);
            break;
        }
        QVERIFY(!rc4.isKeyed());
        QTest::ignoreMessage(QtWarningMsg, "Rc4::crypt: no key set, returning no data");
        // Without a key the result is empty; the input is not handed back unencrypted.
        QCOMPARE(rc4.crypt(QByteArrayLiteral("secret")), QByteArray());
    }

    void cryptFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Sixteen zero bytes turn the result into the first 16 bytes of the key stream, the same
        // value as in the table for the 16-byte key.
        f.write(QByteArray(16, '\0'));
        f.close();

        Rc4 rc4;
        rc4.setKey(keyOfLength(16));
        QCOMPARE(rc4.cryptFile(path).toHex(), QByteArray("9ac7cc9a609d1ef7b2932899cde41b97"));

        Rc4 missing;
        // This cipher is keyed, so the empty result below can come only from the file that does
        // not exist.
        missing.setKey(keyOfLength(16));
        // The expected warning is the system's own error text, matched exactly.
        QTest::ignoreMessage(QtWarningMsg, "No such file or directory");
        QCOMPARE(missing.cryptFile(dir.filePath(QStringLiteral("absent"))), QByteArray());
    }
};

NUV_TEST_MAIN_CORE(TestRc4)
#include "tst_rc4.moc"
