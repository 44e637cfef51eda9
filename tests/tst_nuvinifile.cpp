// SPDX-License-Identifier: MIT
//
// The INI file as earlier versions read it: values this library writes come
// back from QSettings (GBK, as those versions read) as the same values, and
// files of hand-written bytes read as QSettings reads them where the two
// readers were meant to agree.
#include "gbkqsettings.h"
#include "nuvinifile_p.h"
#include "nuvtestfiles.h"
#include "nuvtestmain.h"

#include <nuvsettings.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>

class TestNuvIniFile : public QObject {
    Q_OBJECT

    QString m_folder;
    int m_files = 0;

    // What QSettings with GBK, in a fresh object over a fresh file (it caches
    // files per path), reads under @p key in @p bytes.
    QVariant qtValue(const QByteArray &bytes, const QString &key)
    {
        const QString path = QStringLiteral("%1/qt-%2.ini").arg(m_folder).arg(++m_files);
        if (!NuvTest::writeFileBytes(path, bytes))
            return QStringLiteral("<not written>");
        NuvTest::GbkQSettings qt(path);
        return qt->value(key);
    }

    // What Qt 5's QSettings with GBK (the Qt earlier versions were built
    // with) reads in a file of ini-as-qsettings: every key with its value,
    // recorded in ini-as-qsettings-qt5 as a QDataStream (Qt 5.15 format).
    // Qt 6's INI reader parts from it in ways of its own (a byte-order mark,
    // form feeds, escapes in keys, raw bytes), so the record stands for it.
    static QMap<QString, QVariant> qt5Reading(const QString &name)
    {
        QByteArray bytes = NuvTest::readFileBytes(
            QStringLiteral(NUV_TEST_DATA_DIR "/state/ini-as-qsettings-qt5/") + name);
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        stream.setVersion(QDataStream::Qt_5_15);
        QMap<QString, QVariant> values;
        stream >> values;
        if (stream.status() != QDataStream::Ok || values.isEmpty())
            qWarning("no recorded reading of %s", qPrintable(name));
        return values;
    }

private slots:
    void initTestCase()
    {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
            + QStringLiteral("/ini");
        QVERIFY(QDir().mkpath(m_folder));
    }

    // A saved widget geometry holds zero bytes; the writer used to cut the
    // value at the first one, so the window came back at the default place.
    void savedGeometryKeepsEveryByte()
    {
        QWidget window;
        window.setGeometry(120, 80, 640, 480);
        const QByteArray geometry = window.saveGeometry();
        QVERIFY(geometry.indexOf('\0') >= 0);

        NuvSettings *settings = NuvSettings::instance(m_folder);
        settings->setSettings(QStringLiteral("geometry"), geometry);
        const QByteArray file = NuvTest::readFileBytes(settings->fileName());
        QCOMPARE(
            NuvIniFile::fromBytes(file).value(QStringLiteral("geometry")).toByteArray(), geometry);
        QCOMPARE(qtValue(file, QStringLiteral("geometry")).toByteArray(), geometry);

        QWidget again;
        QVERIFY(again.restoreGeometry(
            NuvIniFile::fromBytes(file).value(QStringLiteral("geometry")).toByteArray()));
        QCOMPARE(again.geometry(), window.geometry());
    }

    // Hand-written values read as QSettings reads them, odd forms included.
    void valuesAsQSettingsReadsThem_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("rectangle") << QByteArray("v=@Rect(1 2 3 4)") << QVariant(QRect(1, 2, 3, 4));
        QTest::newRow("a \")\" inside ends an argument without starting one")
            << QByteArray("v=@Size(1)2)") << QVariant(QSize(1, 12));
        QTest::newRow("a doubled \")\" makes a third argument: text")
            << QByteArray("v=@Point(-6 40))") << QVariant(QStringLiteral("@Point(-6 40))"));
        QTest::newRow("a non-number is 0") << QByteArray("v=@Point(x 7)") << QVariant(QPoint(0, 7));
        QTest::newRow("edges past the int range wrap as Qt's do") << QByteArray(
            "v=@Rect(1 2 3 -2147483648)") << QVariant(QRect(QPoint(1, 2), QPoint(3, -2147483647)));
        QTest::newRow("byte array with a zero")
            << QByteArray("v=@ByteArray(AB\\0\\x43\\x44)") << QVariant(QByteArray("AB\0CD", 5));
    }
    void valuesAsQSettingsReadsThem()
    {
        QFETCH(QByteArray, line);
        QFETCH(QVariant, expected);
        const QByteArray bytes = "[General]\n" + line + '\n';
        const QString key = QStringLiteral("v");
        QCOMPARE(qtValue(bytes, key), expected);
        const NuvIniFile file = NuvIniFile::fromBytes(bytes);
        QCOMPARE(file.value(key), expected);
        // Written back, the value is the same for both readers.
        const QByteArray written = file.toBytes();
        QCOMPARE(NuvIniFile::fromBytes(written).value(key), expected);
        QCOMPARE(qtValue(written, key), expected);
    }

    // Files of hand-written bytes, one per way the two readers once parted:
    // the same keys, each with the same value.
    void filesAsQSettingsReadsThem_data()
    {
        QTest::addColumn<QString>("path");
        const QDir dir(QStringLiteral(NUV_TEST_DATA_DIR "/state/ini-as-qsettings"));
        const QStringList names = dir.entryList(QDir::Files, QDir::Name);
        QVERIFY(!names.isEmpty());
        for (const QString &name : names)
            QTest::newRow(qPrintable(name)) << dir.filePath(name);
    }
    void filesAsQSettingsReadsThem()
    {
        QFETCH(QString, path);
        const QByteArray bytes = NuvTest::readFileBytes(path);
        const NuvIniFile ours = NuvIniFile::fromBytes(bytes);
        QStringList ourKeys;
        for (const NuvIniFile::Entry &entry : ours.entries())
            ourKeys << entry.key;
        std::sort(ourKeys.begin(), ourKeys.end());
        const QMap<QString, QVariant> theirs = qt5Reading(QFileInfo(path).fileName());
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        // The record is what this Qt reads.
        const QString copy = QStringLiteral("%1/qt-%2.ini").arg(m_folder).arg(++m_files);
        QVERIFY(NuvTest::writeFileBytes(copy, bytes));
        NuvTest::GbkQSettings qt(copy);
        QStringList liveKeys = qt->allKeys();
        std::sort(liveKeys.begin(), liveKeys.end());
        QCOMPARE(liveKeys, theirs.keys());
        for (const QString &key : liveKeys)
            QCOMPARE(qt->value(key), theirs.value(key));
#endif
        QCOMPARE(ourKeys, theirs.keys());
        for (auto it = theirs.cbegin(); it != theirs.cend(); ++it)
            QCOMPARE(ours.value(it.key()), it.value());
    }

    // Where the readers differ on purpose: a ";" ends the header line, so
    // "[s;x]" lacks its "]" and is skipped (QSettings opens section "s").
    void semicolonInASectionHeader()
    {
        const NuvIniFile file = NuvIniFile::fromBytes("[s;x]\na=1\n");
        QCOMPARE(file.skippedHeaders(), 1);
        QCOMPARE(file.value(QStringLiteral("a")).toString(), QStringLiteral("1"));
        QVERIFY(!file.contains(QStringLiteral("s/a")));
    }

    // Every byte pair of GBK's two-byte range, the single bytes from 0x80,
    // and GB18030's four-byte sequences of the BMP and beyond, raw in a file:
    // the characters read are those of Qt 5.15's codecs, which wrote the
    // files of earlier versions (a digest of the texts, measured there).
    // Qt 6 has the codecs in another module: it must read the same.
    void rawGbkReadsAsWithQt515()
    {
        QByteArray bytes = "[General]\n";
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            bytes += 'k' + QByteArray::number(lead, 16) + '=';
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail != 0x7F)
                    bytes += char(lead) + QByteArray(1, char(trail)) + ' ';
            }
            bytes += '\n';
        }
        bytes += "single=";
        for (int c = 0x80; c <= 0xFF; ++c)
            bytes += char(c) + QByteArray(" ");
        bytes += '\n';
        for (const int first : { 0x81, 0x82, 0x84, 0x90, 0x93, 0xE3, 0xFE }) {
            bytes += "four" + QByteArray::number(first, 16) + '=';
            for (int second = 0x30; second <= 0x39; ++second) {
                for (int third = 0x81; third <= 0xFE; third += 5)
                    bytes += char(first) + QByteArray(1, char(second)) + char(third) + "5 ";
            }
            bytes += '\n';
        }
        const NuvIniFile file = NuvIniFile::fromBytes(bytes);
        QCOMPARE(file.entries().size(), 126 + 1 + 7);
        QVERIFY(file.value(QStringLiteral("kb0")).toString().contains(QChar(0x554A)));
        QVERIFY(file.value(QStringLiteral("single")).toString().startsWith(QChar(0x20AC)));
        QVERIFY(file.value(QStringLiteral("four90"))
                    .toString()
                    .startsWith(QString::fromUcs4(U"\U00010005")));
        QByteArray texts;
        for (const NuvIniFile::Entry &entry : file.entries())
            texts += entry.key.toUtf8() + '=' + file.value(entry.key).toString().toUtf8() + '\n';
        QCOMPARE(QCryptographicHash::hash(texts, QCryptographicHash::Sha256).toHex(),
            QByteArray("c6c9566456bc4c0fccb1ce3d3c0523351b1566bd82d97a27d76b2c42c552d656"));
    }
};

NUV_TEST_MAIN(TestNuvIniFile)
#include "tst_nuvinifile.moc"
