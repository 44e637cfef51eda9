// SPDX-License-Identifier: MIT
//
// Every seed of the fuzz targets and every input that once made one fail
// (tests/data/fuzz/<target>/), replayed through the targets' own entry
// functions in a normal build. A failed check aborts the program with the
// target and the difference.
#include "fuzz_entries.h"
#include "logcapture.h"
#include "nuvtestfiles.h"
#include "nuvtestmain.h"

#include <QDir>

class TestFuzzRegressions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { NuvFuzz::setUp(); }

    void replay_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        const QStringList roots { QStringLiteral(NUV_TEST_DATA_DIR "/fuzz"),
            QStringLiteral(NUV_FUZZ_DIR "/corpus") };
        for (const QString &target : NuvFuzz::targets()) {
            for (const QString &root : roots) {
                const QDir dir(root + QLatin1Char('/') + target);
                for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
                    const QString row = target + QLatin1Char('/') + name;
                    QTest::newRow(qPrintable(row)) << target << dir.filePath(name);
                }
            }
        }
    }
    void replay()
    {
        QFETCH(QString, target);
        QFETCH(QString, path);
        const QByteArray input = NuvTest::readFileBytes(path);
        NuvTest::LogCapture quiet("nuv", QtDebugMsg);
        QVERIFY(NuvFuzz::run(
            target, reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size())));
    }
};

NUV_TEST_MAIN_CORE(TestFuzzRegressions)
#include "tst_fuzzregressions.moc"
