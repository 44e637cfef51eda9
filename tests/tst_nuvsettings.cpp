// SPDX-License-Identifier: MIT
#include "nuvtestmain.h"

#include <nuvsettings.h>
#include <nuvutils.h>

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCodec>

class TestNuvSettings : public QObject {
    Q_OBJECT

private:
    QString m_folder;
    NuvSettings *m_s = nullptr;

    QByteArray fileBytes() const
    {
        QFile f(m_folder + QStringLiteral("/settings.ini"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString fileText() const { return QTextCodec::codecForName("GB18030")->toUnicode(fileBytes()); }

private slots:
    void initTestCase()
    {
        // Everything lands below the temporary home of this test process.
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY2(appData.startsWith(NuvTest::homePath()), qPrintable(appData));
        QVERIFY(NuvTest::homePath().contains(QLatin1String("nuvtest-home-")));
        m_folder = appData + QStringLiteral("/custom");
        QVERIFY(QDir().mkpath(m_folder));
        m_s = NuvSettings::instance(m_folder);
    }

    void firstFolderWins()
    {
        QCOMPARE(m_s->fileName(), m_folder + QStringLiteral("/settings.ini"));
        QCOMPARE(NuvSettings::instance(QStringLiteral("/somewhere/else")), m_s);
        QCOMPARE(NuvSettings::instance(QString())->fileName(), m_s->fileName());
    }

    void defaultsAreNotWritten()
    {
        QCOMPARE(m_s->getAutoLogin(), false);
        QCOMPARE(m_s->getAutoUpgradeFlag(), false);
        QCOMPARE(m_s->isRemindDeleteChannel(), true);
        QCOMPARE(m_s->getDefaultSaveFilePath(), NuvUtils::defaultSaveFilePath());
        QCOMPARE(m_s->getSettings(QStringLiteral("RESOLUTION"), QStringLiteral("x")).toString(),
            QStringLiteral("x"));

        m_s->saveSettings();
        const QString text = fileText();
        QVERIFY2(!text.contains(QLatin1String("AUTO_LOGIN")), qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("REMIND_DELETE_CHANNEL")));
        QVERIFY(!text.contains(QLatin1String("SAVE_FILE_PATH")));

        // A changed value is written; once present it is rewritten, even back to the default.
        m_s->setAutoLogin(true);
        m_s->saveSettings();
        QVERIFY(fileText().contains(QLatin1String("AUTO_LOGIN=true")));
        QVERIFY(!fileText().contains(QLatin1String("AUTO_UPGRADE")));
        m_s->setAutoLogin(false);
        m_s->saveSettings();
        QVERIFY(fileText().contains(QLatin1String("AUTO_LOGIN=false")));

        m_s->setSettings(QStringLiteral("RESOLUTION"), QStringLiteral("1280 x 720"));
        QVERIFY(!fileText().contains(QLatin1String("RESOLUTION")));
        m_s->setSettings(QStringLiteral("RESOLUTION"), QStringLiteral("1920 x 1080"));
        QVERIFY(fileText().contains(QLatin1String("RESOLUTION=1920 x 1080")));
    }

    void saveSettingsLogs()
    {
        QTest::ignoreMessage(QtInfoMsg, "<<<<<<<<<<<<<<<<<<<<<<<<<<<");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^language: [a-z]")));
        QTest::ignoreMessage(QtInfoMsg, "autoLogin: false");
        QTest::ignoreMessage(QtInfoMsg, "autoUpgrade: false");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^saveFilePath: /")));
        QTest::ignoreMessage(QtInfoMsg, ">>>>>>>>>>>>>>>>>>>>>>>>>>>");
        m_s->printSettings();
    }

    void tempLanguageReachesFileOnlyOnSave()
    {
        const QString ui = m_s->getUiLang();
        m_s->setTempLang(QStringLiteral("fr"));
        QCOMPARE(m_s->getUiLang(), ui);
        QCOMPARE(m_s->getTempLang(), QStringLiteral("fr"));
        QVERIFY(!fileText().contains(QLatin1String("lang=")));
        QTest::ignoreMessage(QtInfoMsg, "lang fr");
        m_s->saveTempSettings();
        QVERIFY(fileText().contains(QLatin1String("lang=fr")));
    }

    void webAndLocaleLanguage_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("web");
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("country");
        QTest::newRow("zh") << "zh"
                            << "zh-CN" << int(QLocale::Chinese) << int(QLocale::China);
        QTest::newRow("zh-tw") << "zh-tw"
                               << "zh-TW" << int(QLocale::Chinese) << int(QLocale::Taiwan);
        QTest::newRow("vi") << "vi"
                            << "vi" << int(QLocale::Vietnamese) << int(QLocale::AnyCountry);
        QTest::newRow("hu") << "hu"
                            << "hu" << int(QLocale::Hungarian) << int(QLocale::AnyCountry);
        QTest::newRow("unknown") << "xx"
                                 << "xx" << int(QLocale::English) << int(QLocale::AnyCountry);
        QTest::newRow("upper-case zh is not zh")
            << "ZH"
            << "ZH" << int(QLocale::English) << int(QLocale::AnyCountry);
    }
    void webAndLocaleLanguage()
    {
        QFETCH(QString, lang);
        QFETCH(QString, web);
        QFETCH(int, language);
        QFETCH(int, country);
        const QString saved = m_s->getUiLang();
        m_s->setUiLang(lang);
        QCOMPARE(m_s->getWebUseLang(), web);
        QCOMPARE(int(m_s->getLocaleLanguage().language()), language);
        if (country != QLocale::AnyCountry)
            QCOMPARE(int(m_s->getLocaleLanguage().country()), country);
        m_s->setUiLang(saved);
    }

    void saveAsFolder()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/clip.mp4");
        QFile(file).open(QIODevice::WriteOnly);
        m_s->setSaveAsFilesPath(file);
        QCOMPARE(m_s->getSaveAsFilesPath(), QDir::toNativeSeparators(dir.path()));
        m_s->setUploadFilesPath(dir.path());
        QCOMPARE(m_s->getUploadFilesPath(), QDir::toNativeSeparators(dir.path()));
        QVERIFY(dir.remove());
        QCOMPARE(m_s->getSaveAsFilesPath(), QString());
        QCOMPARE(m_s->getUploadFilesPath(), QString());
    }

    // GBK has no code for many Vietnamese letters; the file must keep them.
    void nonGbkTextSurvivesTheFile()
    {
        const QString vietnamese
            = QStringLiteral("/home/ng\u01b0\u1eddi d\u00f9ng/T\u00e0i li\u1ec7u");
        QVERIFY(!QTextCodec::codecForName("gbk")->canEncode(vietnamese));

        m_s->setDefaultSaveFilePath(vietnamese);
        m_s->saveSettings();
        // Read the bytes back outside this process's QSettings cache.
        const QString copyPath = QStringLiteral("%1/copy.ini").arg(m_folder);
        {
            QFile copy(copyPath);
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write(fileBytes());
        }
        QSettings fresh(copyPath, QSettings::IniFormat);
        fresh.setIniCodec("GB18030");
        QCOMPARE(fresh.value(QStringLiteral("SAVE_FILE_PATH")).toString(), vietnamese);
        m_s->setDefaultSaveFilePath(NuvUtils::defaultSaveFilePath());
    }

    void gbkFilesStillRead()
    {
        // An existing GBK-encoded file: GB18030 decodes it unchanged.
        const QString chinese = QStringLiteral("D:/\u6211\u7684\u6587\u6863");
        const QByteArray gbk = QTextCodec::codecForName("gbk")->fromUnicode(chinese);
        const QString path = m_folder + QStringLiteral("/gbk.ini");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[General]\nSAVE_FILE_PATH=" + gbk + "\n");
        f.close();
        QSettings s(path, QSettings::IniFormat);
        s.setIniCodec("GB18030");
        QCOMPARE(s.value(QStringLiteral("SAVE_FILE_PATH")).toString(), chinese);
    }

    void saveFolders()
    {
        const QString def = NuvUtils::defaultSaveFilePath();
        QCOMPARE(def,
            QDir::toNativeSeparators(
                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                + QStringLiteral("/nuvtest Files")));
        QVERIFY(def.startsWith(NuvTest::homePath()));
        QDir(def).removeRecursively();

        // Nothing exists yet: no camera-template folder, and one-level creation fails loudly.
        NuvUtils::createAppSaveFileDirectory();
        QVERIFY(!QDir(def).exists());
        const QString files = def + QDir::separator() + QStringLiteral("Files");
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("mkpath failed ") + files));
        QCOMPARE(NuvUtils::createPerAppSaveFileDirectory(FileTypeFiles), files);
        QVERIFY(!QDir(files).exists());

        QCOMPARE(NuvUtils::createDefaultSaveFilePath(), def);
        QVERIFY(QDir(def).exists());
        m_s->setDefaultSaveFilePath(def);
        const QString camera = def + QDir::separator() + QStringLiteral("CameraTemplate");
        QCOMPARE(NuvUtils::getPerAppSaveFileDirectory(FileTypeCameraTemplate), camera);
        QVERIFY(QDir(camera).exists());
        QCOMPARE(NuvUtils::getPerAppSaveFileDirectory(OrvantaCamFileType(7)), files);

        // A folder of the user's own is used as it is, with nothing created in it.
        QTemporaryDir own;
        m_s->setDefaultSaveFilePath(own.path());
        QCOMPARE(NuvUtils::getPerAppSaveFileDirectory(FileTypeFiles), own.path());
        QVERIFY(QDir(own.path()).isEmpty());
        m_s->setDefaultSaveFilePath(def);
    }
};

NUV_TEST_MAIN_CORE(TestNuvSettings)
#include "tst_nuvsettings.moc"
