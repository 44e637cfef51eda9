// SPDX-License-Identifier: MIT
//
// nuvtool's avatar and gallery commands on real files, as a user runs them:
// outputs are read back (and the gallery's QR codes decoded with zbarimg),
// bad input ends with a message and exit status 1 or 2, never a crash.
#include "imagingtool_testutil.h"
#include "nuvtestmain.h"

#include <nuvutils.h>

#include <QImage>
#include <QTemporaryDir>

using namespace NuvImagingTool;

// Fixtures made once in a temporary folder are fed to the nuvtool helper, and each test checks the
// exit status before it looks at the files written. The avatar tests are table driven: a _data
// method fills rows that its namesake fetches by column name and type, while the gallery tests run
// once. Colours are compared exactly, which works because the pictures are flat red or have flat
// bands and PNG is lossless. All paths come from path(), so the tests share one folder and need
// initTestCase to have run first, which Qt Test ensures.
class TestImagingTool : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A failed check in initTestCase makes Qt Test skip the test functions, so none of them
        // runs without its fixtures.
        QVERIFY(m_dir.isValid());
        QImage photo(100, 80, QImage::Format_RGB32);
        photo.fill(QColor(255, 0, 0));
        QVERIFY(photo.save(path("photo.png")));
        // The name ends in .png but the content is plain text, so the file exists and only
        // decoding it can fail. The text reaches the disk when the QFile is destroyed at the end
        // of this method.
        QFile text(path("notimage.png"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("this is no picture\n");
    }

    void avatarRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        const QString photo = path("photo.png");
        const QString out = path("refused.png");
        // Status 1 is expected where an input file is missing or can't be decoded, status 2 where
        // the arguments themselves are unusable.
        QTest::newRow("avatar unreadable image") << QStringList { QStringLiteral("avatar"),
            path("notimage.png"), QStringLiteral("--out"), out }
                                                 << 1;
        QTest::newRow("avatar missing image") << QStringList { QStringLiteral("avatar"),
            path("missing.png"), QStringLiteral("--out"), out }
                                              << 1;
        QTest::newRow("avatar missing mask") << QStringList { QStringLiteral("avatar"), photo,
            QStringLiteral("--mask"), path("missing.svg"), QStringLiteral("--out"), out }
                                             << 1;
        QTest::newRow("avatar without --out")
            << QStringList { QStringLiteral("avatar"), photo } << 2;
        QTest::newRow("avatar ratio 0") << QStringList { QStringLiteral("avatar"), photo,
            QStringLiteral("--ratio"), QStringLiteral("0"), QStringLiteral("--out"), out }
                                        << 2;
        QTest::newRow("avatar unknown output type") << QStringList { QStringLiteral("avatar"),
            photo, QStringLiteral("--out"), path("avatar.nope") }
                                                    << 2;
    }
    void avatarRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        NuvImagingTool::checkRefused(args, status, path("refused.png"));
    }

    void avatar_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("cornerClear");
        const QString circle = QStringLiteral(NUV_TEST_DATA_DIR "/imaging/circle.svg");
        const QString frame = QStringLiteral(NUV_TEST_DATA_DIR "/imaging/frame.svg");
        // Expected pixels are the size times the ratio: 64 by default, 64 * 2 = 128 with ratio 2,
        // and 40 with --size 40.
        QTest::newRow("default mask") << QStringList() << 64 << true;
        QTest::newRow("default mask, ratio 2, label") << QStringList { QStringLiteral("--ratio"),
            QStringLiteral("2"), QStringLiteral("--text"), QStringLiteral("Ann") }
                                                      << 128 << true;
        QTest::newRow("own mask, size 40") << QStringList { QStringLiteral("--mask"), circle,
            QStringLiteral("--size"), QStringLiteral("40") }
                                           << 40 << true;
        // The square border reaches the corners, so the corner pixel is no longer transparent even
        // though the mask is a circle.
        QTest::newRow("own mask and square border, ratio 2")
            << QStringList { QStringLiteral("--mask"), circle, QStringLiteral("--border"), frame,
                   QStringLiteral("--ratio"), QStringLiteral("2") }
            << 128 << false;
        QTest::newRow("default mask, square border")
            << QStringList { QStringLiteral("--border"), frame } << 64 << false;
    }
    void avatar()
    {
        QFETCH(QStringList, extra);
        QFETCH(int, pixels);
        QFETCH(bool, cornerClear);
        const QString out = path("avatar.png");
        // Every row writes to the same file. Without the removal, a run that wrote nothing could
        // pass on the picture left by the row before.
        QFile::remove(out);
        const Result r = nuvtool(QStringList { QStringLiteral("avatar"), path("photo.png"),
                                     QStringLiteral("--out"), out }
            + extra);
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        const QImage image(out);
        QCOMPARE(image.size(), QSize(pixels, pixels));
        // With cornerClear false, any alpha above 0 passes; the border's colour is not checked.
        QCOMPARE(image.pixelColor(0, 0).alpha() == 0, cornerClear);
        // The point lies on the vertical middle line, a third of the way down: (32, 21) at 64
        // pixels, (64, 42) at 128. It must stay pure red in the labelled row too, so the text may
        // not cover it.
        QCOMPARE(image.pixelColor(pixels / 2, pixels / 3), QColor(255, 0, 0));
    }

    void avatarCropsToCentredSquare_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("crop");
        // Bands of 15 pixels at the ends of the long side: blue, then green.
        QTest::newRow("4:3, cropped") << QSize(120, 90) << true;
        QTest::newRow("4:3, --no-crop squeezes it") << QSize(120, 90) << false;
        QTest::newRow("3:4, cropped") << QSize(90, 120) << true;
    }
    void avatarCropsToCentredSquare()
    {
        QFETCH(QSize, picture);
        QFETCH(bool, crop);
        const bool wide = picture.width() > picture.height();
        QImage image(picture, QImage::Format_RGB32);
        image.fill(Qt::red);
        for (int i = 0; i < 15; ++i) {
            // 90 is the short side in every row, so a band spans the whole picture; a row with
            // another short side needs this bound changed.
            for (int j = 0; j < 90; ++j) {
                // Counts inwards from the far edge: for a long side of 120, i = 0 gives 119 and i
                // = 14 gives 105.
                const int end = (wide ? picture.width() : picture.height()) - 1 - i;
                image.setPixelColor(wide ? i : j, wide ? j : i, Qt::blue);
                image.setPixelColor(wide ? end : j, wide ? j : end, Qt::green);
            }
        }
        const QString photo = path("banded.png");
        QVERIFY(image.save(photo));
        const QString out = path("banded-avatar.png");
        QStringList args { QStringLiteral("avatar"), photo, QStringLiteral("--out"), out };
        if (!crop)
            args << QStringLiteral("--no-crop");
        const Result r = nuvtool(args);
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        const QImage avatar(out);
        QCOMPARE(avatar.size(), QSize(64, 64));
        // Inside the mask, near both ends of the long side and in the middle.
        const QPoint first = wide ? QPoint(3, 32) : QPoint(32, 3);
        // Cropping 120x90 to 90x90 takes (120 - 90) / 2 = 15 pixels off each end, exactly the
        // bands, so only red is left. Squeezed instead, a band becomes 15 * 64 / 120 = 8 pixels
        // wide, covering 0 to 7 and 56 to 63. Positions 3 and 60 sit in the middle of those, away
        // from edges that scaling may blend.
        const QPoint last = wide ? QPoint(60, 32) : QPoint(32, 60);
        QCOMPARE(avatar.pixelColor(32, 32), QColor(Qt::red));
        QCOMPARE(avatar.pixelColor(first), crop ? QColor(Qt::red) : QColor(Qt::blue));
        QCOMPARE(avatar.pixelColor(last), crop ? QColor(Qt::red) : QColor(Qt::green));
    }

    void gallery()
    {
        const QString dir = path("gallery");
        const Result r = nuvtool({ QStringLiteral("gallery"), QStringLiteral("--out"), dir });
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        for (const char *name : { "avatars.png", "default-avatars.png", "thumbnails.png" })
            QVERIFY(!QImage(dir + QLatin1Char('/') + QLatin1String(name)).isNull());
        // Every code on the QR sheet scans.
        QCOMPARE(zbar(dir + QStringLiteral("/qrcodes.png")).count('\n'), 8);
    }

    void shapesMatchTheToolsMasks()
    {
        // The tool's super-ellipse mask and border are what superEllipse
        // gives today.
        // A folder that does not exist yet is made, as --out does.
        const QString dir = path("shapes/new");
        // Guards the premise of the test: if the folder were already there, the run would no
        // longer show that the tool creates it.
        QVERIFY(!QFile::exists(dir));
        const Result r = nuvtool({ QStringLiteral("gallery"), QStringLiteral("--shapes"), dir });
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        for (const char *name : { "superellipse.svg", "superellipse_border.svg" }) {
            QFile made(dir + QLatin1Char('/') + QLatin1String(name));
            QFile kept(QStringLiteral(NUVTOOL_IMAGES_DIR "/") + QLatin1String(name));
            QVERIFY(made.open(QIODevice::ReadOnly) && kept.open(QIODevice::ReadOnly));
            // The comparison is byte for byte, line endings included, so a change in the generated
            // shapes also needs the stored SVG files updated.
            QCOMPARE(made.readAll(), kept.readAll());
        }
    }

private:
    // Only joins the name to the folder and creates nothing, so it also serves for files that must
    // be missing.
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    // Deletes the folder and everything in it when the test object is destroyed.
    QTemporaryDir m_dir;
};

NUV_TEST_MAIN(TestImagingTool)
#include "tst_imagingtool.moc"
