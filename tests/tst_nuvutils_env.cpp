// SPDX-License-Identifier: MIT
// The deployment read from the environment files, the hosts chosen from it,
// URL joining and the web pages.
//
// This executable has a folder of its own (see CMakeLists.txt), so the
// environment files it writes beside itself reach no other test.
#include "nuvtestfiles.h"
#include "nuvtestmain.h"

#include <nuvsettings.h>
#include <nuvutils.h>

#include <QFile>
#include <QSet>
#include <QStandardPaths>

// Checks how NuvUtils works out the server deployment, which hosts, default uid and web pages
// follow from it, and how URL pieces are joined. The deployment tests write real
// NUVServerProxy.ini and pathcfg.xml files, let NuvUtils read them and then ask its getters; the
// host and page tests skip the files and set the NuvUtils statics through setEnvironment(). Those
// statics, the phone zone and the UI language are shared by the whole process. cleanup() resets
// the statics and the zone, while the page tests put the language back themselves. initTestCase()
// has to run first, as the file paths are built from the folders it finds.
class TestNuvUtilsEnv : public QObject {
    Q_OBJECT

    QString m_appDir;
    // Both folders are kept without a closing slash; the path helpers and the expected values add
    // it.
    QString m_appData;

    // A failing check in here returns from this helper alone: the test is marked as failed, but
    // its caller carries on.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
        // The bytes must reach the file before its time is set, or writing them later would move
        // the time to the present again.
        QVERIFY(f.flush());
        // QSettings keeps parsed files per process and re-reads one only when
        // its size or time changed; rows of this test come faster than a
        // millisecond, which a person editing the file never does.
        static QDateTime stamp = QDateTime::currentDateTime().addDays(-1);
        // The stamp is shared by all calls and moves on one second each time. Two rows that write
        // "LB_SERVER=lb14..." and "LB_SERVER=lb13..." produce files of the same size, and the time
        // alone tells QSettings that the content changed.
        stamp = stamp.addSecs(1);
        QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    QString besideProxy() const { return m_appDir + QStringLiteral("/NUVServerProxy.ini"); }
    QString dataProxy() const { return m_appData + QStringLiteral("/NUVServerProxy.ini"); }
    QString pathFile() const { return m_appDir + QStringLiteral("/pathcfg.xml"); }

    // Sets name and flag as a pair: a name means a test deployment, an empty one production. It
    // does not touch s_server2path, so the folder getter says nothing about the environment set
    // here. The state "test, but no name" cannot be made this way; it comes from files, see
    // environmentFiles_data().
    static void setEnvironment(const QString &env)
    {
        NuvUtils::s_serverEnvironment = env;
        NuvUtils::s_isTestEnvironment = !env.isEmpty();
    }

private slots:
    void initTestCase()
    {
        m_appDir = QCoreApplication::applicationDirPath();
        m_appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // writeFile() creates no folders, so the data folder has to exist before the first row
        // writes into it.
        QVERIFY(QDir().mkpath(m_appData));
    }

    // Qt Test calls this after each test function and after each data row, failed ones included,
    // so no row sees the files or statics of the one before.
    void cleanup()
    {
        // Removing a file that does not exist just returns false, so the results are not checked.
        QFile::remove(besideProxy());
        QFile::remove(dataProxy());
        QFile::remove(pathFile());
        // Empty is the state in which getServer2path() reads the files itself; a folder left here
        // would hide the files of the next test.
        NuvUtils::s_server2path.clear();
        setEnvironment(QString());
        // With another zone production answers with other camera hosts, so the zone must not leak
        // into the next row.
        NuvUtils::setPhoneZone(86);
    }

    void noFilesIsProduction()
    {
        QVERIFY(NuvUtils::s_server2path.isEmpty());
        // The lazy getter reads the (absent) files itself.
        QCOMPARE(NuvUtils::getServer2path(), m_appData + QStringLiteral("/cn"));
        // Asked after getServer2path(), so these getters show what its reading left behind and not
        // just their initial values.
        QCOMPARE(NuvUtils::getServerEnvironment(), QString());
        QCOMPARE(NuvUtils::isTestEnvironment(), false);
        QCOMPARE(NuvUtils::getDefaultUid(), qint64(37304002));
    }

    void environmentFiles_data()
    {
        QTest::addColumn<QByteArray>("beside"); // NUVServerProxy.ini beside the executable
        QTest::addColumn<QByteArray>("inData"); // the same in the data folder
        QTest::addColumn<QByteArray>("pathXml"); // pathcfg.xml; null: no file
        QTest::addColumn<QString>("environment");
        QTest::addColumn<bool>("isTest");
        QTest::addColumn<QString>("folder"); // below the application data folder

        // Maps a host, the text of an element, to a path. The path of the match becomes both the
        // environment name and the folder: lb13.orvanta-test.example gives "13" and the data
        // folder's subfolder 13.
        const QByteArray servers = R"(<?xml version="1.0"?>
<servers>
  <server path="13">lb13.orvanta-test.example</server>
  <server path="14"><host>lb14.orvanta-test.example</host></server>
  <server path="im">lb.orvanta-intl.example</server>
</servers>
)";
        // A null array, which environmentFiles() tells from an empty one by isNull(): for null no
        // file is written at all.
        const QByteArray none;
        // The quotes matter: QSettings strips spaces around an unquoted value itself, but keeps
        // them inside quotes, so NuvUtils has to trim them.
        QTest::newRow("server with surrounding spaces")
            << QByteArray("LB_SERVER=\"  lb.orvanta-intl.example  \"\n") << none << servers
            << QStringLiteral("im") << true << QStringLiteral("im");
        QTest::newRow("unquoted value")
            << QByteArray("LB_SERVER = lb13.orvanta-test.example\n") << none << servers
            << QStringLiteral("13") << true << QStringLiteral("13");
        // The host stands one level deeper, in an element without a path, and still gets the 14 of
        // the server element around it.
        QTest::newRow("text of a nested element")
            << QByteArray("LB_SERVER=lb14.orvanta-test.example\n") << none << servers
            << QStringLiteral("14") << true << QStringLiteral("14");
        QTest::newRow("proxy file in the data folder")
            << none << QByteArray("LB_SERVER=lb.orvanta-intl.example\n") << servers
            << QStringLiteral("im") << true << QStringLiteral("im");
        // The two files name different listed hosts, so 13 or im in the result shows which file
        // was used.
        QTest::newRow("the one beside the executable wins")
            << QByteArray("LB_SERVER=lb13.orvanta-test.example\n")
            << QByteArray("LB_SERVER=lb.orvanta-intl.example\n") << servers << QStringLiteral("13")
            << true << QStringLiteral("13");
        // QSettings calls this key "proxy/LB_SERVER", so a lookup of plain "LB_SERVER" does not
        // find it.
        QTest::newRow("key in a section is not top-level")
            << QByteArray("[proxy]\nLB_SERVER=lb13.orvanta-test.example\n") << none << servers
            << QString() << false << QStringLiteral("cn");
        QTest::newRow("empty server") << QByteArray("LB_SERVER=   \n") << none << servers
                                      << QString() << false << QStringLiteral("cn");
        // The last array is null, so there is no pathcfg.xml. A host alone is not enough: the
        // outcome is full production, without the test flag.
        QTest::newRow("server but no path file")
            << QByteArray("LB_SERVER=lb.orvanta-intl.example\n") << none << QByteArray()
            << QString() << false << QStringLiteral("cn");
        QTest::newRow("server not listed") << QByteArray("LB_SERVER=elsewhere.example\n") << none
                                           << servers << QString() << false << QStringLiteral("cn");
        // The path is remembered from element to element. lb-a.example sets 14 but does not match;
        // the next element has no path, leaves 14 in place and matches.
        QTest::newRow("server element without path keeps the previous one")
            << QByteArray("LB_SERVER=lb-b.example\n") << none
            << QByteArray("<servers><server path=\"14\">lb-a.example</server>"
                          "<server>lb-b.example</server></servers>")
            << QStringLiteral("14") << true << QStringLiteral("14");
        // A match with no path before it: the data folder itself, production
        // hosts, but marked as a test deployment.
        QTest::newRow("server element without path, first")
            << QByteArray("LB_SERVER=lb-b.example\n") << none
            << QByteArray("<servers><server>lb-b.example</server></servers>") << QString() << true
            << QString();
        // The text in <Server> still matches the host, yet its path im is ignored and the 13 seen
        // before it is used. The element name decides whether a path is taken, not whether the
        // text is compared.
        QTest::newRow("element name is case-sensitive")
            << QByteArray("LB_SERVER=lb-b.example\n") << none
            << QByteArray("<servers><server path=\"13\">x</server>"
                          "<Server path=\"im\">lb-b.example</Server></servers>")
            << QStringLiteral("13") << true << QStringLiteral("13");
        // An attribute value without quotes is an XML error, and it comes before the host text, so
        // no match is reached.
        QTest::newRow("malformed XML")
            << QByteArray("LB_SERVER=lb.orvanta-intl.example\n") << none
            << QByteArray("<servers><server path=im>lb.orvanta-intl.example</server></servers>")
            << QString() << false << QStringLiteral("cn");
        QTest::newRow("not XML at all")
            << QByteArray("LB_SERVER=lb.orvanta-intl.example\n") << none
            << QByteArray("lb.orvanta-intl.example") << QString() << false << QStringLiteral("cn");
        // A planted serialised value: never decoded (Qt's reader allocated
        // 2^64 bytes for it and crashed every start), production instead.
        QTest::newRow("serialised value")
            << NuvTest::readFileBytes(
                   QStringLiteral(NUV_TEST_DATA_DIR "/state/NUVServerProxy-variant.ini"))
            << none << servers << QString() << false << QStringLiteral("cn");
        QTest::newRow("serialised value in the data folder")
            << none
            << NuvTest::readFileBytes(
                   QStringLiteral(NUV_TEST_DATA_DIR "/state/NUVServerProxy-variant.ini"))
            << servers << QString() << false << QStringLiteral("cn");
        // Reading stops at the first error; what came before it counts.
        QTest::newRow("error after the match")
            << QByteArray("LB_SERVER=lb.orvanta-intl.example\n") << none
            << QByteArray("<servers><server path=\"im\">lb.orvanta-intl.example</server><oops")
            << QStringLiteral("im") << true << QStringLiteral("im");
    }
    void environmentFiles()
    {
        QFETCH(QByteArray, beside);
        QFETCH(QByteArray, inData);
        QFETCH(QByteArray, pathXml);
        QFETCH(QString, environment);
        QFETCH(bool, isTest);
        QFETCH(QString, folder);

        if (!beside.isNull())
            writeFile(besideProxy(), beside);
        if (!inData.isNull())
            writeFile(dataProxy(), inData);
        if (!pathXml.isNull())
            writeFile(pathFile(), pathXml);

        // Called directly, so the files are read whatever s_server2path holds; the lazy getter
        // would not be sure to read them.
        NuvUtils::initServer2path();
        QCOMPARE(NuvUtils::getServerEnvironment(), environment);
        QCOMPARE(NuvUtils::isTestEnvironment(), isTest);
        // For an empty folder the expected value is the data folder with its closing slash, not
        // without it.
        QCOMPARE(NuvUtils::getServer2path(), m_appData + QLatin1Char('/') + folder);
    }

    void rereadingOverwrites()
    {
        writeFile(besideProxy(), "LB_SERVER=lb.orvanta-intl.example\n");
        // The root element is called s here and servers above; its name plays no part in the
        // match.
        writeFile(pathFile(), "<s><server path=\"im\">lb.orvanta-intl.example</server></s>");
        NuvUtils::initServer2path();
        QCOMPARE(NuvUtils::getServerEnvironment(), QStringLiteral("im"));
        QCOMPARE(NuvUtils::getDefaultUid(), qint64(1344496));

        // A later call that finds nothing falls back to production entirely.
        QVERIFY(QFile::remove(besideProxy()));
        // pathcfg.xml is still there, so the missing proxy file alone must bring production back.
        // Name, flag and folder all have to be reset, or "im" would survive from the first
        // reading.
        NuvUtils::initServer2path();
        QCOMPARE(NuvUtils::getServerEnvironment(), QString());
        QCOMPARE(NuvUtils::isTestEnvironment(), false);
        QCOMPARE(NuvUtils::getServer2path(), m_appData + QStringLiteral("/cn"));

        // And a changed file is read again.
        writeFile(besideProxy(), "LB_SERVER=lb14.orvanta-test.example\n");
        writeFile(pathFile(), "<s><server path=\"14\">lb14.orvanta-test.example</server></s>");
        NuvUtils::initServer2path();
        QCOMPARE(NuvUtils::getServerEnvironment(), QStringLiteral("14"));
        QCOMPARE(NuvUtils::getDefaultUid(), qint64(122520));
    }

    void hostsPerEnvironment_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<qint64>("uid");
        QTest::addColumn<QString>("cdnPrefix"); // what follows "dynamic"/"static" starts so
        QTest::newRow("production") << QString() << qint64(37304002) << QStringLiteral(".");
        QTest::newRow("13") << QStringLiteral("13") << qint64(1022553) << QStringLiteral("13.");
        QTest::newRow("14") << QStringLiteral("14") << qint64(122520) << QStringLiteral("14.");
        // The CDN prefix is the same as in production; that the two hosts differ is checked in
        // environmentsHaveTheirOwnHosts().
        QTest::newRow("im") << QStringLiteral("im") << qint64(1344496) << QStringLiteral(".");
    }
    void hostsPerEnvironment()
    {
        QFETCH(QString, environment);
        QFETCH(qint64, uid);
        QFETCH(QString, cdnPrefix);
        setEnvironment(environment);
        QCOMPARE(NuvUtils::getDefaultUid(), uid);

        const QString web = NuvUtils::getDomainUrl(true);
        QVERIFY2(web.startsWith(QLatin1String("https://")), qPrintable(web));
        QCOMPARE(NuvUtils::getDomainUrl(false), QStringLiteral("http://") + web.mid(8));
        const QString host = web.mid(8);
        // The host must come without a path or closing slash.
        QVERIFY(!host.isEmpty() && !host.contains(QLatin1Char('/')));

        const QString dynamicCdn = NuvUtils::getCDNUrl(true);
        const QString staticCdn = NuvUtils::getCDNUrl(false);
        QVERIFY2(
            dynamicCdn.startsWith(QStringLiteral("dynamic") + cdnPrefix), qPrintable(dynamicCdn));
        // "dynamic" has 7 characters. For environment 13 the dynamic host starts with
        // "dynamic13.", and the static one must be "static13." with the same rest.
        QCOMPARE(staticCdn, QStringLiteral("static") + dynamicCdn.mid(7));

        const QString camera = NuvUtils::getLumioDomainUrlWithOutHttps();
        QCOMPARE(NuvUtils::getLumioDomainUrl(true), QStringLiteral("https://") + camera);
        QCOMPARE(NuvUtils::getLumioDomainUrl(false), QStringLiteral("http://") + camera);
        const QString subscribe = NuvUtils::getLumioOfficialUrl(true);
        QVERIFY2(subscribe.startsWith(QLatin1String("https://"))
                && subscribe.endsWith(QLatin1String("/subscribe")),
            qPrintable(subscribe));
        // "/subscribe" has 10 characters, which left() cuts off. Unlike in the calls above, false
        // picks another page here and the scheme stays https.
        QCOMPARE(NuvUtils::getLumioOfficialUrl(false),
            subscribe.left(subscribe.size() - 10) + QStringLiteral("/pricing"));

        // Outside production the phone zone changes nothing; in production it
        // picks the overseas camera hosts and leaves the rest alone.
        NuvUtils::setPhoneZone(852);
        // The values compared below were read under zone 86, which cleanup() left behind, so a
        // difference can come from the zone alone.
        QVERIFY(NuvUtils::isUserOverseas());
        QCOMPARE(NuvUtils::getDomainUrl(true), web);
        QCOMPARE(NuvUtils::getCDNUrl(true), dynamicCdn);
        if (environment.isEmpty()) {
            QVERIFY(NuvUtils::getLumioDomainUrlWithOutHttps() != camera);
            QVERIFY(NuvUtils::getLumioOfficialUrl(true) != subscribe);
        } else {
            QCOMPARE(NuvUtils::getLumioDomainUrlWithOutHttps(), camera);
            QCOMPARE(NuvUtils::getLumioOfficialUrl(true), subscribe);
        }
    }

    void environmentsHaveTheirOwnHosts()
    {
        // A set drops duplicates, so its size is the number of different hosts.
        QSet<QString> web, camera, cdn;
        for (const char *env : { "", "13", "14", "im" }) {
            setEnvironment(QLatin1String(env));
            web << NuvUtils::getDomainUrl(true);
            camera << NuvUtils::getLumioDomainUrlWithOutHttps();
            cdn << NuvUtils::getCDNUrl(true);
        }
        NuvUtils::setPhoneZone(1);
        // The loop ended with im, where the zone has no effect; back in production, zone 1 adds
        // the overseas camera host.
        setEnvironment(QString());
        camera << NuvUtils::getLumioDomainUrlWithOutHttps();
        QCOMPARE(web.size(), 4);
        // Four deployments plus overseas production. Web and CDN hosts do not depend on the zone
        // and stay at four.
        QCOMPARE(camera.size(), 5);
        QCOMPARE(cdn.size(), 4);

        // Names are exact: anything unknown is production.
        NuvUtils::setPhoneZone(86);
        const QString production = NuvUtils::getDomainUrl(true);
        // Wrong case, an unlisted number and a leading space. setEnvironment() flags all three as
        // test deployments, yet they get production hosts: the hosts follow the name, not the
        // flag.
        for (const char *env : { "IM", "15", " 13" }) {
            setEnvironment(QLatin1String(env));
            QCOMPARE(NuvUtils::getDomainUrl(true), production);
            QCOMPARE(NuvUtils::getDefaultUid(), qint64(37304002));
        }
    }

    void urlSplicing_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty list") << QStringList {} << QString();
        // The slashes on both sides of a join become one, while the closing slash of the last
        // piece is kept.
        QTest::newRow("trailing slash survives") << QStringList { QStringLiteral("x/"),
            QStringLiteral("/a/b/") } << QStringLiteral("x/a/b/");
        QTest::newRow("no trailing slash") << QStringList { QStringLiteral("x/"),
            QStringLiteral("a/b") } << QStringLiteral("x/a/b");
        // An empty piece adds no slash of its own, so the result is not "a//b/".
        QTest::newRow("empty middle piece") << QStringList { QStringLiteral("a"), QString(),
            QStringLiteral("b/") } << QStringLiteral("a/b/");
        // An empty last piece has no closing slash to keep, and the one of "a/" is cut for the
        // join, which leaves "a".
        QTest::newRow("empty last piece")
            << QStringList { QStringLiteral("a/"), QString() } << QStringLiteral("a");
        // A piece made of slashes alone is not shortened; the expected result is one slash longer
        // than the input.
        QTest::newRow("only slashes")
            << QStringList { QStringLiteral("//") } << QStringLiteral("///");
        // In plain characters the pieces are a with two backslashes and one backslash with b. They
        // are cut like slashes, but the join is a forward slash.
        QTest::newRow("backslashes cut") << QStringList { QStringLiteral("a\\\\"),
            QStringLiteral("\\b") } << QStringLiteral("a/b");
        // Slashes inside a piece are left alone, so the two after "https:" survive.
        QTest::newRow("many slashes collapse at joins")
            << QStringList { QStringLiteral("https://h.example///"), QStringLiteral("///p?q=1") }
            << QStringLiteral("https://h.example/p?q=1");
        // A backslash at the very end is dropped, where a forward slash would have stayed.
        QTest::newRow("last piece with backslash end")
            << QStringList { QStringLiteral("a"), QStringLiteral("b\\") } << QStringLiteral("a/b");
        QTest::newRow("single piece")
            << QStringList { QStringLiteral("/a/") } << QStringLiteral("a/");
    }
    void urlSplicing()
    {
        QFETCH(QStringList, parts);
        QFETCH(QString, expected);
        QString result;
        // The pieces are passed as a braced list, whose length is fixed at compile time, so each
        // row length has its own call.
        switch (parts.size()) {
        case 0:
            result = NuvUtils::urlSplicing({});
            break;
        case 1:
            result = NuvUtils::urlSplicing({ parts[0] });
            break;
        case 2:
            result = NuvUtils::urlSplicing({ parts[0], parts[1] });
            break;
        case 3:
            result = NuvUtils::urlSplicing({ parts[0], parts[1], parts[2] });
            break;
        default:
            // A row of four or more pieces fails by name here and does not go on to compare an
            // empty result.
            QFAIL("table row too long");
        }
        QCOMPARE(result, expected);
    }

    // A few pages written out in full; the refused types are below.
    void webPages_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("url");
        const QString prod = QStringLiteral("https://www.orvanta-cn.example/client/viewpage.html");
        // Qt Test stores a plain literal in a row as a QString, which matches the type of the lang
        // column.
        QTest::newRow("web login, zh")
            << 1 << "zh" << QString() << prod + QStringLiteral("?action=weblogin_cn");
        QTest::newRow("web login, en")
            << 1 << "en" << QString() << prod + QStringLiteral("?action=weblogin_en");
        QTest::newRow("vnc help, zh-tw counts as another language")
            << 8 << "zh-tw" << QString() << prod + QStringLiteral("?action=how_to_config_vnc_en");
        // The Chinese suffix is "ch" here but "cn" for the web login, so no single rule gives the
        // suffix for every page.
        QTest::newRow("vnc help, zh")
            << 8 << "zh" << QString() << prod + QStringLiteral("?action=how_to_config_vnc_ch");
        QTest::newRow("upgrade page, ja")
            << 15 << "ja" << QString()
            << prod + QStringLiteral("?action=upgrade_sevice_version_en");
        // This page has no language suffix at all.
        QTest::newRow("school finance, zh")
            << 2 << "zh" << QString() << prod + QStringLiteral("?action=school_finance");
        // Here the deployment changes the host, while the path stays the same as in production.
        QTest::newRow("help center, test deployment 13")
            << 16 << "en" << QStringLiteral("13")
            << QStringLiteral("https://www-13.orvanta-test.example/client/viewpage.html"
                              "?action=orvantacam_help_center_en");
        QTest::newRow("privacy policy, international deployment")
            << 10 << "zh" << QStringLiteral("im")
            << QStringLiteral("https://www.orvanta-intl.example/client/viewpage.html"
                              "?action=orvantacam_privacy_policy");
    }
    void webPages()
    {
        QFETCH(int, type);
        QFETCH(QString, lang);
        QFETCH(QString, environment);
        QFETCH(QString, url);
        NuvSettings *settings = NuvSettings::instance(QString());
        const QString before = settings->getUiLang();
        // genOrvantaUrl() takes no language; it follows the settings and the deployment, so both
        // must be set before the call.
        settings->setUiLang(lang);
        setEnvironment(environment);
        QCOMPARE(NuvUtils::genOrvantaUrl(NuvUtils::ORVANTA_URL_TYPE(type)), url);
        settings->setUiLang(before);
    }

    void productNotesAndOutOfRange()
    {
        NuvSettings *settings = NuvSettings::instance(QString());
        const QString before = settings->getUiLang();
        settings->setUiLang(QStringLiteral("zh"));
        const QString chinese = NuvUtils::genOrvantaUrl(NuvUtils::URL_PRODUCT_NOTES);
        settings->setUiLang(QStringLiteral("zh-tw"));
        const QString other = NuvUtils::genOrvantaUrl(NuvUtils::URL_PRODUCT_NOTES);
        QVERIFY2(chinese.startsWith(QLatin1String("https://"))
                && other.startsWith(QLatin1String("https://")),
            qPrintable(chinese + QLatin1Char(' ') + other));
        // The notes have one address for zh and another for other languages, zh-tw included, and
        // the latter does not go through the viewpage.html page that webPages() expects.
        QVERIFY(chinese != other);
        QVERIFY(!other.contains(QLatin1String("viewpage")));

        // 0 and 17 lie right beside 1 and 16, the lowest and highest types in webPages_data(). A
        // refused type gives an empty string, not a default page.
        for (int type : { 0, 17, -1, 1000 }) {
            QCOMPARE(NuvUtils::genOrvantaUrl(NuvUtils::ORVANTA_URL_TYPE(type)), QString());
        }
        settings->setUiLang(before);
    }
};

NUV_TEST_MAIN_CORE(TestNuvUtilsEnv)
#include "tst_nuvutils_env.moc"
