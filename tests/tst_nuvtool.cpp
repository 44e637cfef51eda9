// SPDX-License-Identifier: MIT
// nuvtool end to end: real processes, each with the temporary home of this test.
#include "nuvtestmain.h"

#include <QProcess>

class TestNuvTool : public QObject {
    Q_OBJECT

    struct Result {
        int code = -1;
        QString out;
        QString err;
    };

    static Result run(const QStringList &args, const QByteArray &input = QByteArray(),
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(NUVTOOL_PATH), args);
        if (!p.waitForStarted(10000))
            return {};
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError()) };
    }

private slots:
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown command") << QStringList { QStringLiteral("frobnicate") };
        QTest::newRow("version without verb") << QStringList { QStringLiteral("version") };
        QTest::newRow("version parse without text")
            << QStringList { QStringLiteral("version"), QStringLiteral("parse") };
        QTest::newRow("version compare one arg") << QStringList { QStringLiteral("version"),
            QStringLiteral("compare"), QStringLiteral("1") };
        QTest::newRow("response without file") << QStringList { QStringLiteral("response") };
        QTest::newRow("settings with extra")
            << QStringList { QStringLiteral("settings"), QStringLiteral("x") };
    }
    void badArguments()
    {
        QFETCH(QStringList, args);
        const Result r = run(args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QLatin1String("usage")) || r.err.contains(QLatin1String("unknown")),
            qPrintable(r.err));
    }

    void tourRunsWithoutArguments()
    {
        const Result r = run({});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QLatin1String("005.002.001.0123h02beta")), qPrintable(r.out));
        QVERIFY(r.out.contains(QLatin1String("errNo:        1003")));
    }

    void version()
    {
        Result r = run(
            { QStringLiteral("version"), QStringLiteral("parse"), QStringLiteral("1.2.3.7x9") });
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QLatin1String("suffix:     x9")));
        QVERIFY(r.out.contains(QLatin1String("normalized: 001.002.003.0007h00x9")));
        r = run({ QStringLiteral("version"), QStringLiteral("compare"), QStringLiteral("2.10"),
            QStringLiteral("2.9") });
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QLatin1String("versionCompare:   1")), qPrintable(r.out));
    }

    void responseFromStdinAndFile()
    {
        Result r = run({ QStringLiteral("response"), QStringLiteral("-") }, R"({"data":"hello"})");
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QLatin1String("data (string): hello")));
        r = run({ QStringLiteral("response"), QStringLiteral("/nonexistent/body.json") });
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains(QLatin1String("cannot read")));
    }

    // A second process with a Taiwanese locale and no settings file.
    void settingsUseTheSystemLocale()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_TW.UTF-8"));
        const Result r = run({ QStringLiteral("settings") }, QByteArray(), env);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QLatin1String("UI language:     zh-tw (locale zh_TW)")),
            qPrintable(r.out));
        QVERIFY(r.out.contains(QLatin1String("web language:    zh-TW")));
        QVERIFY(r.out.contains(NuvTest::homePath()));
    }
};

NUV_TEST_MAIN_CORE(TestNuvTool)
#include "tst_nuvtool.moc"
