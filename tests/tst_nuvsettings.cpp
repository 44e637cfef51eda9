// SPDX-License-Identifier: MIT
#include "gbkqsettings.h"
#include "logcapture.h"
#include "nuvinifile_p.h"
#include "nuvtestfiles.h"
#include "nuvtestmain.h"

#include <nuvsettings.h>
#include <nuvutils.h>

#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QScopeGuard>
#include <QSettings>
#include <QSize>
#include <QStandardPaths>
#include <QTextCodec>
#include <QTranslator>

namespace {
#ifdef NUVTOOL_PATH
// nuvtool with its own home: HOME (the save folders live under its
// Documents) and XDG_DATA_HOME (the settings file) in @p home.
struct ToolRun {
    // Stays -1 when the tool did not start, ran out of time or crashed. No test expects -1, so
    // such a run fails at the first check of the exit code, and out and err are left empty.
    int code = -1;
    QByteArray out;
    QByteArray err;
};
// Runs nuvtool to its end and collects its exit code and both output streams. The child gets a
// copy of this process's environment with two variables replaced, so this process's own
// environment stays as it is.
ToolRun runTool(const QString &home, const QStringList &args)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(NUVTOOL_PATH), args);
    ToolRun r;
    // Waits at most 20 seconds. A crash counts as a failed run as well, because its exit code
    // would mean nothing.
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = tool.exitCode();
    r.out = tool.readAllStandardOutput();
    r.err = tool.readAllStandardError();
    return r;
}
// The "/data" part has to match the XDG_DATA_HOME that runTool() sets. If they differ, tests would
// plant and read a file the tool never opens.
QString toolSettingsFile(const QString &home)
{
    return home + QStringLiteral("/data/nuvutils/nuvtool/settings.ini");
}
#endif
} // namespace

// Tests NuvSettings, NuvIniFile and the save folder functions, partly in this process and partly
// by running nuvtool. Qt Test runs the slots in the order they are declared, and all share one
// NuvSettings object and its settings.ini, so what one test writes is there for the next. Tests
// that expect a key to be absent therefore stand before those that write it, and many tests put
// back the values they change. What is written is checked twice in several tests: with NuvIniFile,
// and with QSettings through GbkQSettings.
class TestNuvSettings : public QObject {
    Q_OBJECT

private:
    QString m_folder;
    // Set once in initTestCase() from NuvSettings::instance(). This class never deletes it.
    NuvSettings *m_s = nullptr;
    // Gives the files and keys of the data rows names of their own. It counts across tests and is
    // not reset: a row of listValues() takes two numbers, one for its key and the next for its
    // copy.
    int m_files = 0;

    // Reads the file from disk each time, past any state in m_s. A file that is absent or cannot
    // be opened gives an empty array, so "does not contain" checks also hold before the first
    // write.
    QByteArray fileBytes() const
    {
        QFile f(m_folder + QStringLiteral("/settings.ini"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Latin-1 maps each byte to one character, so decoding cannot fail or drop a byte. ASCII keys
    // and values can be searched for as they stand.
    QString fileText() const { return QString::fromLatin1(fileBytes()); }

private slots:
    void initTestCase()
    {
        // Everything lands below the temporary home of this test process.
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // These checks come before the first write: if the home were not the temporary one, the
        // tests below would change the settings of the user who runs them.
        QVERIFY2(appData.startsWith(NuvTest::homePath()), qPrintable(appData));
        QVERIFY(NuvTest::homePath().contains(QLatin1String("nuvtest-home-")));
        m_folder = appData + QStringLiteral("/custom");
        QVERIFY(QDir().mkpath(m_folder));
        // Has to be the first call of instance() in this process, as the folder given here stays
        // in force for all later calls.
        m_s = NuvSettings::instance(m_folder);
    }

    // The first folder wins; a caller naming another one learns so in the
    // log, with both folders, instead of writing a file it never reads.
    void firstFolderWins()
    {
        QCOMPARE(m_s->fileName(), m_folder + QStringLiteral("/settings.ini"));
        NuvTest::LogCapture log("nuv.settings", QtWarningMsg);
        QCOMPARE(NuvSettings::instance(QStringLiteral("/somewhere/else")), m_s);
        QCOMPARE(log.texts(),
            QStringList { QStringLiteral("NuvSettings::instance: folder /somewhere/else ignored, "
                                         "the settings are already kept in ")
                + m_folder });
        // Neither a null folder nor the same folder spelled with "/./" counts as another one. The
        // log still holds just the one warning from the call above.
        QCOMPARE(NuvSettings::instance(QString())->fileName(), m_s->fileName());
        QCOMPARE(NuvSettings::instance(m_folder + QStringLiteral("/./")), m_s);
        QCOMPARE(log.texts().size(), 1);
    }

    void defaultsAreNotWritten()
    {
        QCOMPARE(m_s->getAutoLogin(), false);
        QCOMPARE(m_s->getAutoUpgradeFlag(), false);
        QCOMPARE(m_s->isRemindDeleteChannel(), true);
        QCOMPARE(m_s->getDefaultSaveFilePath(), NuvUtils::defaultSaveFilePath());
        // The second argument is what comes back for a key without a value.
        QCOMPARE(m_s->getSettings(QStringLiteral("RESOLUTION"), QStringLiteral("x")).toString(),
            QStringLiteral("x"));

        // With all members at their defaults, a save leaves their keys out of the file.
        m_s->saveSettings();
        const QString text = fileText();
        QVERIFY2(!text.contains(QLatin1String("AUTO_LOGIN")), qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("REMIND_DELETE_CHANNEL")));
        QVERIFY(!text.contains(QLatin1String("SAVE_FILE_PATH")));

        // A changed value is written; once present it is rewritten, even back to the default.
        m_s->setAutoLogin(true);
        m_s->saveSettings();
        QVERIFY(fileText().contains(QLatin1String("AUTO_LOGIN=true")));
        // Whether a key is written is decided key by key: saving the changed AUTO_LOGIN does not
        // bring the unchanged AUTO_UPGRADE along.
        QVERIFY(!fileText().contains(QLatin1String("AUTO_UPGRADE")));
        m_s->setAutoLogin(false);
        m_s->saveSettings();
        QVERIFY(fileText().contains(QLatin1String("AUTO_LOGIN=false")));

        m_s->setSettings(QStringLiteral("RESOLUTION"), QStringLiteral("1280 x 720"));
        // With no such key in the file, 1280 x 720 is not written, while 1920 x 1080 below is. No
        // saveSettings() stands in between, so setSettings() reaches the file by itself.
        QVERIFY(!fileText().contains(QLatin1String("RESOLUTION")));
        m_s->setSettings(QStringLiteral("RESOLUTION"), QStringLiteral("1920 x 1080"));
        QVERIFY(fileText().contains(QLatin1String("RESOLUTION=1920 x 1080")));
    }

    void saveSettingsLogs()
    {
        // Each ignoreMessage() is also a check: Qt Test fails the test if the message does not
        // come. They must be set up before printSettings() runs. The two flags are false because
        // the previous test left them so; language and folder depend on the machine and are
        // matched by pattern.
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
        // The pending language is kept apart from the one in use, so choosing "fr" changes neither
        // getUiLang() nor the file.
        QCOMPARE(m_s->getUiLang(), ui);
        QCOMPARE(m_s->getTempLang(), QStringLiteral("fr"));
        // Holds only while no earlier test has written a language, so this test must stay ahead of
        // those that do.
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
        // A code without a mapping is handed to the web side unchanged, while the locale falls
        // back to English.
        QTest::newRow("unknown") << "xx"
                                 << "xx" << int(QLocale::English) << int(QLocale::AnyCountry);
        // The lookup is case-sensitive: "ZH" gets neither "zh-CN" nor the Chinese locale and is
        // treated like any unknown code.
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
        // AnyCountry in a row means the country is not compared. A QLocale made from a language
        // alone picks a country itself, so comparing it with AnyCountry would fail.
        if (country != QLocale::AnyCountry)
            QCOMPARE(int(m_s->getLocaleLanguage().country()), country);
        // The object is shared by all rows and tests, so the language found at the start is put
        // back.
        m_s->setUiLang(saved);
    }

    void saveAsFolder()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/clip.mp4");
        // Creates an empty file, so the path set next names a file that exists. The temporary
        // QFile closes it at the end of the statement.
        QFile(file).open(QIODevice::WriteOnly);
        m_s->setSaveAsFilesPath(file);
        // The path of a file gives the folder it lies in; the path of a folder, as below, gives
        // that folder.
        QCOMPARE(m_s->getSaveAsFilesPath(), QDir::toNativeSeparators(dir.path()));
        m_s->setUploadFilesPath(dir.path());
        QCOMPARE(m_s->getUploadFilesPath(), QDir::toNativeSeparators(dir.path()));
        // With the folder gone both getters return an empty string, although nothing was set in
        // between: they look at the disk when they are called.
        QVERIFY(dir.remove());
        QCOMPARE(m_s->getSaveAsFilesPath(), QString());
        QCOMPARE(m_s->getUploadFilesPath(), QString());
    }

    // Files as earlier versions wrote them (Qt's INI writer with the "gbk"
    // codec): every character of GBK's two-byte range, and the euro sign,
    // reads with GBK's meaning, also where its second byte is 0x5C, and the
    // key after it stays a key of its own.
    void gbkFilesOfEarlierVersions_data()
    {
        QTest::addColumn<QString>("value");
        QTextCodec *gbk = QTextCodec::codecForName("gbk");
        // One row for each lead byte, 126 in all, each with up to 190 characters: second bytes
        // 0x40 to 0xFE without 0x7F. A failing row so names the lead byte at fault.
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            QString chars;
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F)
                    continue;
                const char bytes[2] = { char(lead), char(trail) };
                const QString c = gbk->toUnicode(bytes, 2);
                // Keeps a pair only if it decodes to one character that encodes back to the same
                // two bytes. Other pairs could not have come from a writer using this codec, so
                // there is no right reading to expect.
                if (c.size() == 1 && gbk->fromUnicode(c) == QByteArray(bytes, 2))
                    chars += c;
            }
            QTest::newRow(qPrintable(QStringLiteral("lead byte %1").arg(lead, 0, 16)))
                << QStringLiteral("D:/") + chars;
        }
        // The euro sign is a single byte here, so the loop over two-byte pairs does not reach it.
        QTest::newRow("euro sign, byte 0x80") << QStringLiteral("D:/\u20ac");
        // 0x5C is the backslash, the escape character of INI files. As the last byte of a line it
        // could be taken for a line continuation and pull the next key into this value.
        QTest::newRow("ends in a 0x5C second byte") << QStringLiteral("D:/\u904b");
    }
    void gbkFilesOfEarlierVersions()
    {
        QFETCH(QString, value);
        const QString path = QStringLiteral("%1/old-%2.ini").arg(m_folder).arg(++m_files);
        {
            // The block ends before the file is read: destroying the QSettings object is what puts
            // its pending values on disk.
            NuvTest::GbkQSettings old(path);
            old->setValue(QStringLiteral("SAVE_FILE_PATH"), value);
            old->setValue(QStringLiteral("lang"), QStringLiteral("fr"));
        }
        const NuvIniFile file = NuvIniFile::fromBytes(NuvTest::readFileBytes(path));
        QCOMPARE(file.value(QStringLiteral("SAVE_FILE_PATH")).toString(), value);
        QCOMPARE(file.value(QStringLiteral("lang")).toString(), QStringLiteral("fr"));
        // Exactly two entries: the value neither swallowed the "lang" line nor broke into further
        // keys.
        QCOMPARE(file.entries().size(), 2);
    }

    void dataFilesOfEarlierVersions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("nextKey");
        QTest::newRow("0x5C second bytes")
            << "settings-gbk-5c.ini"
            << "SAVE_FILE_PATH" << QStringLiteral("D:/\u904b\u52d5") << "lang";
        QTest::newRow("0x5C second byte at the end of a value")
            << "settings-gbk-5c.ini"
            << "RESOLUTION" << QStringLiteral("1280 x 720 \u904b") << "SAVE_FILE_PATH";
        // GB18030 reads these bytes as other characters.
        QTextCodec *gbk = QTextCodec::codecForName("gbk");
        // The expected text is made by the codec from raw bytes rather than spelled out, so the
        // row compares NuvIniFile with Qt's "gbk" codec directly.
        QTest::newRow("bytes GB18030 reads otherwise") << "settings-gbk-not-gb18030.ini"
                                                       << "SAVE_FILE_PATH"
                                                       << QStringLiteral("D:/")
                + gbk->toUnicode("\x80\xA2\xE3\xA8\xBC\xA8\xBF\xA9\x89\xA9\x90")
                                                       << "AUTO_LOGIN";
    }
    void dataFilesOfEarlierVersions()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, nextKey);
        const NuvIniFile file = NuvIniFile::fromBytes(
            NuvTest::readFileBytes(QStringLiteral(NUV_TEST_DATA_DIR "/state/") + name));
        QCOMPARE(file.value(key).toString(), value);
        // The key on the following line is still found, so the value ended where its line did.
        QVERIFY(file.contains(nextKey));
    }

    // Through a save and a fresh read of the file's bytes, by this library
    // and by Qt's own reader with "gbk" (what an earlier version sees).
    void nothingLostInTheFile_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("GBK with 0x5C second bytes") << QStringLiteral("D:/\u904b\u52d5");
        QTest::newRow("Vietnamese")
            << QStringLiteral("C:/Ng\u01b0\u1eddi d\u00f9ng/T\u00e0i li\u1ec7u");
        // This character takes two UTF-16 units, a surrogate pair, and both must come back in
        // order.
        QTest::newRow("outside the BMP") << QStringLiteral("D:/\U00020BB7/x");
        // An INI hex escape takes in all hex digits that follow. Written plainly, the surrogate
        // and its tail would become \xd800ab12 and read as one number, so the writer has to keep
        // "ab12" apart from the escape.
        QTest::newRow("lone surrogate, then hex digits")
            << QString(QStringLiteral("D:/") + QChar(0xd800) + QStringLiteral("ab12"));
        QTest::newRow("euro sign") << QStringLiteral("D:/\u20ac 1");
        QTest::newRow("syntax characters")
            << QStringLiteral(" a, b; c=d \"e\" \\f\\ \t\n\r\x01\x7f ");
        // QSettings marks serialised values with a leading "@". Plain text that starts that way
        // has to be escaped, or it would be read as a serialised value instead of text.
        QTest::newRow("looks serialised") << QStringLiteral("@Variant(\\0\\0\\0Gefr)");
        // "7" is both an octal and a hex digit, so an escape for NUL that is not ended before it
        // would absorb it and give another character.
        QTest::newRow("NUL then digits")
            << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("7f"));
    }
    void nothingLostInTheFile()
    {
        QFETCH(QString, value);
        m_s->setDefaultSaveFilePath(value);
        m_s->saveSettings();
        const QByteArray bytes = fileBytes();
        // Pure ASCII bytes mean the same in GBK and UTF-8, so the file reads alike whichever of
        // the two a reader assumes.
        for (const char c : bytes)
            QVERIFY2(uchar(c) < 0x80, bytes.constData());
        const NuvIniFile file = NuvIniFile::fromBytes(bytes);
        QCOMPARE(file.value(QStringLiteral("SAVE_FILE_PATH")).toString(), value);

        // A copy: QSettings caches what it read of a file in this process.
        const QString copy = QStringLiteral("%1/copy-%2.ini").arg(m_folder).arg(++m_files);
        QVERIFY(NuvTest::writeFileBytes(copy, bytes));
        NuvTest::GbkQSettings earlier(copy);
        QCOMPARE(earlier->value(QStringLiteral("SAVE_FILE_PATH")).toString(), value);
        // Puts the default back in the shared object, as the next save would otherwise write this
        // row's text again.
        m_s->setDefaultSaveFilePath(NuvUtils::defaultSaveFilePath());
    }

    // Rectangles, sizes and points as QSettings writes them: a file of an
    // earlier version reads back with their types, and what this library
    // writes QSettings reads as the same values.
    void geometryValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("rectangle") << "WINDOW_RECT" << QVariant(QRect(10, 20, 1280, 720));
        QTest::newRow("size") << "WINDOW_SIZE" << QVariant(QSize(1280, 720));
        QTest::newRow("point, negative") << "WINDOW_POS" << QVariant(QPoint(-5, 40));
        QTest::newRow("string form") << "NOTE" << QVariant(QStringLiteral("kept as text"));
    }
    void geometryValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        const NuvIniFile old = NuvIniFile::fromBytes(NuvTest::readFileBytes(
            QStringLiteral(NUV_TEST_DATA_DIR "/state/settings-geometry.ini")));
        QCOMPARE(old.value(key), value);
        // A plain key beside the geometry values still reads as usual.
        QCOMPARE(old.value(QStringLiteral("AUTO_LOGIN")).toString(), QStringLiteral("true"));

        m_s->setSettings(key, value);
        // setSettings() has already written the file, so no save is needed before reading it.
        // Comparing variants checks the type along with the numbers: a text "@Size(1280 720)"
        // would not equal a QSize.
        QCOMPARE(NuvIniFile::fromBytes(fileBytes()).value(key), value);
        const QString copy = QStringLiteral("%1/copy-%2.ini").arg(m_folder).arg(++m_files);
        QVERIFY(NuvTest::writeFileBytes(copy, fileBytes()));
        NuvTest::GbkQSettings earlier(copy);
        QCOMPARE(earlier->value(key), value);
    }

    // In a list, a rectangle, size or point keeps its text rather than
    // turning into an empty one.
    void geometryInsideAList()
    {
        const NuvIniFile old = NuvIniFile::fromBytes(NuvTest::readFileBytes(
            QStringLiteral(NUV_TEST_DATA_DIR "/state/settings-geometry.ini")));
        // toStringList() gives an empty string for an element it cannot turn into text, such as a
        // QSize. The first element must therefore still be the text "@Size(1 2)".
        QCOMPARE(old.value(QStringLiteral("RECENT")).toStringList(),
            QStringList(
                { QStringLiteral("@Size(1 2)"), QStringLiteral("x"), QStringLiteral("y") }));
    }

    // Lists reach the file as lists of texts, the way QSettings writes them.
    void listValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("expected");
        // The number 5 becomes the text "5". "b, c" must stay one element though the comma is also
        // what separates list elements in the file.
        QTest::newRow("variant list")
            << QVariant(QVariantList { QStringLiteral("a"), 5, QStringLiteral("b, c") })
            << QStringList { "a", "5", "b, c" };
        QTest::newRow("string list with a leading @")
            << QVariant(QStringList { QStringLiteral("@x"), QStringLiteral("y") })
            << QStringList { "@x", "y" };
        QTest::newRow("empty variant list") << QVariant(QVariantList()) << QStringList();
    }
    void listValues()
    {
        QFETCH(QVariant, value);
        QFETCH(QStringList, expected);
        // A new key for each row, so no value from an earlier row can make the check pass.
        const QString key = QStringLiteral("RECENT_%1").arg(++m_files);
        m_s->setSettings(key, value);
        QCOMPARE(NuvIniFile::fromBytes(fileBytes()).value(key).toStringList(), expected);
        const QString copy = QStringLiteral("%1/copy-%2.ini").arg(m_folder).arg(++m_files);
        QVERIFY(NuvTest::writeFileBytes(copy, fileBytes()));
        NuvTest::GbkQSettings earlier(copy);
        // An absent key also yields an empty list, so for the empty row only contains() shows that
        // the list was really written.
        QVERIFY(earlier->contains(key));
        QCOMPARE(earlier->value(key).toStringList(), expected);
    }

    // A planted serialised value crashed every start; now it is not read
    // (a warning), the other keys are, and the line stays in the file.
    void serialisedValueAtStart()
    {
#ifndef NUVTOOL_PATH
        QSKIP("needs nuvtool");
#else
        QTemporaryDir home;
        const QByteArray planted = NuvTest::readFileBytes(
            QStringLiteral(NUV_TEST_DATA_DIR "/state/settings-variant.ini"));
        // In a new home the folders above the settings file do not exist yet, so this relies on
        // writeFileBytes() making them.
        QVERIFY(NuvTest::writeFileBytes(toolSettingsFile(home.path()), planted));
        const ToolRun r = runTool(home.path(), { QStringLiteral("settings") });
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("AUTO_LOGIN            true"), r.out.constData());
        QVERIFY2(r.out.contains("UI language:     fr"), r.out.constData());
        const NuvIniFile after
            = NuvIniFile::fromBytes(NuvTest::readFileBytes(toolSettingsFile(home.path())));
        // Checked after the tool has ended: the key it could not decode is still in the file,
        // still marked as undecoded.
        QVERIFY(after.isUndecoded(QStringLiteral("x")));

        const NuvIniFile file = NuvIniFile::fromBytes(planted);
        // The same rule without the tool: the value comes back as an invalid variant, yet
        // toBytes() returns the planted bytes unchanged. An unread line thus survives a load and
        // save.
        QVERIFY(!file.value(QStringLiteral("x")).isValid());
        QCOMPARE(file.toBytes(), planted);
#endif
    }

    // Looking at the settings changes nothing: it used to create the save
    // subfolders (and log "mkpath failed" where it could not).
    void settingsCommandIsReadOnly()
    {
#ifndef NUVTOOL_PATH
        QSKIP("needs nuvtool");
#else
        QTemporaryDir home;
        const QString saveFolder = home.path() + QStringLiteral("/Documents/nuvtool Files");
        // The save folder has to exist here. Were it absent, creating a subfolder in it could
        // fail, and the check for an empty folder below would prove little.
        QVERIFY(QDir().mkpath(saveFolder));
        const QByteArray planted("[General]\nAUTO_LOGIN=true\n");
        QVERIFY(NuvTest::writeFileBytes(toolSettingsFile(home.path()), planted));
        const ToolRun r = runTool(home.path(), { QStringLiteral("settings") });
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("AUTO_LOGIN            true"), r.out.constData());
        // The camera template path is printed although the folder does not exist. encodeName()
        // turns it into the bytes used for file names, as the output is compared raw.
        QVERIFY2(r.out.contains(QFile::encodeName(saveFolder + QStringLiteral("/CameraTemplate"))),
            r.out.constData());
        QVERIFY2(!r.err.contains("mkpath"), r.err.constData());
        QCOMPARE(QDir(saveFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), {});
        // The whole file is compared, so even a rewrite with the same settings in another layout
        // would fail.
        QCOMPARE(NuvTest::readFileBytes(toolSettingsFile(home.path())), planted);
#endif
    }

    // "settings set" writes the file the application reads, through the
    // library; "settings get" reads it back as the application would.
    void settingsGetAndSet_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain key") << "RESOLUTION"
                                   << "1920 x 1080";
        // The tool holds this key in a member as well, and a save at exit from an outdated member
        // would undo the write.
        QTest::newRow("key kept in a member, saved again at exit") << "AUTO_LOGIN"
                                                                   << "true";
        QTest::newRow("folder name in Chinese") << "SAVE_FILE_PATH"
                                                << "D:/\u904b\u52d5";
        // The part before the slash is the section, so this is "proxy" under [net]. The comma must
        // not turn the value into a list.
        QTest::newRow("key in a section, value with a comma") << "net/proxy"
                                                              << "a, b";
    }
    void settingsGetAndSet()
    {
#ifndef NUVTOOL_PATH
        QSKIP("needs nuvtool");
#else
        QFETCH(QString, key);
        QFETCH(QString, value);
        QTemporaryDir home;
        // Set and get run as two processes with the same home, so the value can pass between them
        // only through the file.
        ToolRun r = runTool(
            home.path(), { QStringLiteral("settings"), QStringLiteral("set"), key, value });
        QVERIFY2(r.code == 0, r.err.constData());
        QCOMPARE(r.out, QByteArray());
        const NuvIniFile file
            = NuvIniFile::fromBytes(NuvTest::readFileBytes(toolSettingsFile(home.path())));
        QCOMPARE(file.value(key).toString(), value);
        r = runTool(home.path(), { QStringLiteral("settings"), QStringLiteral("get"), key });
        QCOMPARE(r.code, 0);
        // The value is printed as UTF-8 with one line feed, whatever form it has in the file.
        QCOMPARE(QString::fromUtf8(r.out), value + QLatin1Char('\n'));
#endif
    }

    void settingsGetAndSetFailures()
    {
#ifndef NUVTOOL_PATH
        QSKIP("needs nuvtool");
#else
        QTemporaryDir home;
        // The home is new and has no settings file at all. That counts as "no value" with exit
        // code 1, not as a read error.
        ToolRun r = runTool(home.path(),
            { QStringLiteral("settings"), QStringLiteral("get"), QStringLiteral("NOT_THERE") });
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, QByteArray("nuvtool settings: no value for NOT_THERE\n"));
        // A folder where the file should be: the write fails, for root too.
        QVERIFY(QDir().mkpath(toolSettingsFile(home.path())));
        r = runTool(home.path(),
            { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("RESOLUTION"),
                QStringLiteral("1 x 1") });
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("nuvtool settings: cannot write "
                     + QFile::encodeName(toolSettingsFile(home.path()))),
            r.err.constData());
        r = runTool(home.path(), { QStringLiteral("settings"), QStringLiteral("frob") });
        // Wrong usage gives 2, while a command that was understood but failed gives 1, so scripts
        // can tell them apart.
        QCOMPARE(r.code, 2);
        QVERIFY2(
            r.err.startsWith("nuvtool settings: unexpected argument 'frob'\n"), r.err.constData());
#endif
    }

    // "[" alone on a line is no section: the keys after it stay where they were.
    void brokenSectionHeader()
    {
        const NuvIniFile file = NuvIniFile::fromBytes(NuvTest::readFileBytes(
            QStringLiteral(NUV_TEST_DATA_DIR "/state/settings-broken-section.ini")));
        QStringList keys;
        // entries() is compared in file order, with section keys spelled "section/key".
        // "AUTO_LOGIN" without a prefix shows that the stray "[" opened no section.
        for (const NuvIniFile::Entry &entry : file.entries())
            keys << entry.key;
        QCOMPARE(keys,
            QStringList({ QStringLiteral("lang"), QStringLiteral("AUTO_LOGIN"),
                QStringLiteral("net/proxy"), QStringLiteral("net/port") }));
        QCOMPARE(file.value(QStringLiteral("AUTO_LOGIN")).toString(), QStringLiteral("true"));
        // Writing, reading and writing again gives the same bytes, so repeated saves do not move
        // keys between sections.
        const NuvIniFile again = NuvIniFile::fromBytes(file.toBytes());
        QCOMPARE(again.toBytes(), file.toBytes());
        QCOMPARE(again.value(QStringLiteral("net/port")).toString(), QStringLiteral("2"));
    }

    // Every "*.qm" file of the language's folder beside the executable is
    // installed, in name order, also one that does not load; folders and
    // other files are not. The second call takes the pending language.
    void translationFiles()
    {
        const QString base = QCoreApplication::applicationDirPath() + QStringLiteral("/language");
        // This folder lies beside the test executable, not in the temporary home, so nothing else
        // removes it. The guard also runs when a check below returns early; a leftover folder
        // would affect the next run.
        const auto cleanup = qScopeGuard([&] { QDir(base).removeRecursively(); });
        const QByteArray qm = NuvTest::readFileBytes(
            QStringLiteral(NUV_TEST_DATA_DIR "/state/empty-translation.qm"));
        const QString hu = base + QStringLiteral("/hu/");
        // "b" is written before "a", so an order by creation would differ from the expected order
        // by name.
        QVERIFY(NuvTest::writeFileBytes(hu + QStringLiteral("b.qm"), qm));
        QVERIFY(NuvTest::writeFileBytes(hu + QStringLiteral("a.qm"), qm));
        QVERIFY(NuvTest::writeFileBytes(hu + QStringLiteral("c.qm"), "not a translation"));
        // Valid translation data under another ending, and below a folder named like a
        // translation: each would be picked up if only the content or only the name were looked
        // at.
        QVERIFY(NuvTest::writeFileBytes(hu + QStringLiteral("notes.txt"), qm));
        QVERIFY(QDir().mkpath(hu + QStringLiteral("d.qm")));
        QVERIFY(NuvTest::writeFileBytes(base + QStringLiteral("/vi/x.qm"), qm));

        const QString savedUi = m_s->getUiLang();
        const QString savedTemp = m_s->getTempLang();
        m_s->setUiLang(QStringLiteral("hu"));
        m_s->setTempLang(QStringLiteral("vi"));
        // This call takes the UI language "hu", the next one the pending language "vi". Two
        // different values show which call uses which.
        m_s->loadTranslationFiles();
        m_s->loadConfigTranslationFiles();
        m_s->setUiLang(savedUi);
        m_s->setTempLang(savedTemp);

        QStringList loaded;
        // Finds the translators as children of m_s, in the order they were added. findChildren()
        // returns a list of its own, so deleting children inside the loop does not disturb it.
        for (QTranslator *translator : m_s->findChildren<QTranslator *>()) {
            loaded << translator->filePath();
            // removeTranslator() returns true only for a translator that was installed, so this
            // also proves the installation. It comes before the delete so that the application
            // drops its pointer first.
            QVERIFY(QCoreApplication::removeTranslator(translator));
            delete translator;
        }
        // The empty string is c.qm: it did not load, so its translator has no file path, but it
        // keeps its place after a.qm and b.qm.
        QCOMPARE(loaded,
            QStringList({ hu + QStringLiteral("a.qm"), hu + QStringLiteral("b.qm"), QString(),
                base + QStringLiteral("/vi/x.qm") }));
    }

    void saveFolders()
    {
        const QString def = NuvUtils::defaultSaveFilePath();
        QCOMPARE(def,
            QDir::toNativeSeparators(
                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                + QStringLiteral("/nuvtest Files")));
        // Must stay ahead of the removal below, which deletes the folder with all it contains; the
        // check keeps that inside the temporary home.
        QVERIFY(def.startsWith(NuvTest::homePath()));
        QDir(def).removeRecursively();

        // Nothing exists yet: no camera-template folder, and one-level creation fails loudly.
        NuvUtils::createAppSaveFileDirectory();
        QVERIFY(!QDir(def).exists());
        const QString files = def + QDir::separator() + QStringLiteral("Files");
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("mkpath failed ") + files));
        // The path is returned even though the folder could not be made, so a result from this
        // function does not mean the folder exists.
        QCOMPARE(NuvUtils::createPerAppSaveFileDirectory(FileTypeFiles), files);
        QVERIFY(!QDir(files).exists());

        QCOMPARE(NuvUtils::createDefaultSaveFilePath(), def);
        QVERIFY(QDir(def).exists());
        m_s->setDefaultSaveFilePath(def);
        const QString camera = def + QDir::separator() + QStringLiteral("CameraTemplate");
        // With the default save folder in place, asking for a subfolder also creates it, unlike
        // the failed attempt above.
        QCOMPARE(NuvUtils::getPerAppSaveFileDirectory(FileTypeCameraTemplate), camera);
        QVERIFY(QDir(camera).exists());
        // The value 7 is given the same folder as FileTypeFiles.
        QCOMPARE(NuvUtils::getPerAppSaveFileDirectory(OrvantaCamFileType(7)), files);

        // A folder of the user's own is used as it is, with nothing created in it.
        QTemporaryDir own;
        m_s->setDefaultSaveFilePath(own.path());
        QCOMPARE(NuvUtils::getPerAppSaveFileDirectory(FileTypeFiles), own.path());
        QVERIFY(QDir(own.path()).isEmpty());
        // The temporary folder is deleted when this test ends, so the shared object must not go on
        // pointing to it.
        m_s->setDefaultSaveFilePath(def);
    }

    // (Last: it leaves these keys in the file.)
    // A write under a key the object keeps in a member is what the file
    // holds after the save at exit (AUTO_LOGIN=true used to become false).
    void writesUnderMemberKeysOutliveTheExitSave_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("line");
        QTest::newRow("auto-login") << "AUTO_LOGIN" << QVariant(true) << "AUTO_LOGIN=true";
        // The value is the text "true", not a bool, and must still arrive in the flag that the
        // save writes out.
        QTest::newRow("auto-upgrade as text")
            << "AUTO_UPGRADE" << QVariant(QStringLiteral("true")) << "AUTO_UPGRADE=true";
        QTest::newRow("save folder") << "SAVE_FILE_PATH" << QVariant(QStringLiteral("/data/saved"))
                                     << "SAVE_FILE_PATH=/data/saved";
        QTest::newRow("remind before deleting a channel")
            << "REMIND_DELETE_CHANNEL" << QVariant(false) << "REMIND_DELETE_CHANNEL=false";
        // Two places can write this key: the stored value and the pending choice. The write must
        // replace the pending one too.
        QTest::newRow("language while a choice is pending")
            << "lang" << QVariant("ko") << "lang=ko";
    }
    void writesUnderMemberKeysOutliveTheExitSave()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, line);
        NuvTest::LogCapture quiet("nuv.settings", QtDebugMsg);
        const QString saveFolder = m_s->getDefaultSaveFilePath();
        // Runs after a failed check as well, so one bad row does not spoil the next. It goes
        // through both saves because the values must be reset in the file and not just in the
        // members.
        const auto restore = qScopeGuard([&] {
            m_s->setAutoLogin(false);
            m_s->setAutoUpgradeFlag(false);
            m_s->setRemindDeleteChannel(true);
            m_s->setDefaultSaveFilePath(saveFolder);
            m_s->setTempLang(m_s->getUiLang());
            m_s->saveSettings();
            m_s->saveTempSettings();
        });
        // "vi" differs from the "ko" that the language row writes. If setSettings() left the
        // pending choice alone, saveTempSettings() would end with lang=vi and the row would fail.
        m_s->setTempLang(QStringLiteral("vi"));
        m_s->setSettings(key, value);
        // What the destructor does at exit.
        m_s->saveSettings();
        m_s->saveTempSettings();
        // Compares whole lines, so a longer key or value that merely contains the expected text
        // does not count.
        QVERIFY2(fileText().split(QLatin1Char('\n')).contains(line), qPrintable(fileText()));
    }
};

NUV_TEST_MAIN_CORE(TestNuvSettings)
#include "tst_nuvsettings.moc"
