// SPDX-License-Identifier: MIT
// Text helpers: telephone numbers, password rules, digits, escaping, dates in
// the UI language, message-box titles, image loading, redirects.
#include "logcapture.h"
#include "nuvtestmain.h"

#include <nuvsettings.h>
#include <nuvutils.h>

#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QTemporaryDir>

// Pins the results of static NuvUtils helpers, mostly as tables of input and expected value. For a
// slot with a _data partner, Qt Test runs the partner first to declare typed columns and add rows,
// then calls the slot once for each row, where QFETCH reads the columns by name. A column name or
// type that differs between the two shows up only at run time, so change both together. The slots
// share no members, but the date test alters the shared settings object and puts its language back
// at the end. The image test makes its own files and also checks the log.
class TestNuvUtilsText : public QObject {
    Q_OBJECT

private slots:
    void isTelephone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        // The accepted rows all have eleven digits and start with 1 or with 23. 22000000000 has
        // the right length too and is refused for its second digit alone.
        QTest::newRow("1 and ten digits") << QStringLiteral("10000000000") << true;
        QTest::newRow("23 and nine digits") << QStringLiteral("23000000000") << true;
        QTest::newRow("typical mobile") << QStringLiteral("13912345678") << true;
        QTest::newRow("ten digits") << QStringLiteral("1000000000") << false;
        QTest::newRow("twelve digits") << QStringLiteral("100000000000") << false;
        // An accepted number follows the country code here, so the check must cover the whole text
        // and not search for a number inside it.
        QTest::newRow("with +86") << QStringLiteral("+8610000000000") << false;
        QTest::newRow("22 prefix") << QStringLiteral("22000000000") << false;
        QTest::newRow("letter inside") << QStringLiteral("1000000000a") << false;
        // In a regular expression a closing $ also matches just before a final newline. This row
        // requires a match up to the true end of the string.
        QTest::newRow("trailing newline") << QStringLiteral("10000000000\n") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void isTelephone()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(NuvUtils::isTelephone(text), expected);
    }

    void displayTelephone_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<bool>("withoutZone");
        QTest::addColumn<bool>("mask");
        QTest::addColumn<QString>("expected");
        // A number without a dash is shown with +86 in front. With eleven digits the mask hides
        // the fourth to seventh: 100, 1234, 5678 becomes 100****5678.
        QTest::newRow("eleven digits masked")
            << QStringLiteral("10012345678") << false << true << QStringLiteral("+86 100****5678");
        QTest::newRow("eleven digits plain")
            << QStringLiteral("10012345678") << false << false << QStringLiteral("+86 10012345678");
        // With eight digits the first three and the last three stay, so three asterisks stand for
        // two digits: 00012345 gives 000***345, one character longer than the number itself.
        QTest::newRow("zone, 8 digits masked")
            << QStringLiteral("852-00012345") << false << true << QStringLiteral("+852 000***345");
        // The number part stays text, so its leading zeros survive, unlike those of the zone.
        QTest::newRow("zone, no zone shown")
            << QStringLiteral("852-00012345") << true << false << QStringLiteral("00012345");
        QTest::newRow("zone with leading zeros") << QStringLiteral("00852-12345678") << false
                                                 << true << QStringLiteral("+852 123***678");
        // Seven characters: the fourth to sixth hidden, no digit invented.
        QTest::newRow("7 characters: fourth to sixth hidden")
            << QStringLiteral("1234567") << true << true << QStringLiteral("123***7");
        QTest::newRow("zone, 7 characters masked")
            << QStringLiteral("00852-1234567") << false << true << QStringLiteral("+852 123***7");
        // The zone is printed as a number: 00852 comes out as +852, and ab, which does not
        // convert, as +0. The number after the dash is still shown.
        QTest::newRow("zone not a number")
            << QStringLiteral("ab-1234567") << false << false << QStringLiteral("+0 1234567");
        // Nine and twelve characters follow the eleven-digit pattern, with four asterisks from the
        // fourth character on, and whatever comes after the seventh stays visible.
        QTest::newRow("9 characters: fourth to seventh hidden")
            << QStringLiteral("123456789") << true << true << QStringLiteral("123****89");
        QTest::newRow("12 characters: fourth to seventh hidden")
            << QStringLiteral("123456789012") << true << true << QStringLiteral("123****89012");
        // Six characters come back whole even though masking is asked for; seven is the shortest
        // length in this table that gets asterisks.
        QTest::newRow("6 characters stay")
            << QStringLiteral("123456") << true << true << QStringLiteral("123456");
        // The text is split at the dashes: 1 is the zone, 23456789 the number shown as 234***789,
        // and the final 9 is dropped.
        QTest::newRow("three parts use the second")
            << QStringLiteral("1-23456789-9") << false << true << QStringLiteral("+1 234***789");
        // A dash with nothing behind it still separates a zone from a number. The number is empty
        // and the space after +86 remains.
        QTest::newRow("empty number after dash")
            << QStringLiteral("86-") << false << true << QStringLiteral("+86 ");
    }
    void displayTelephone()
    {
        QFETCH(QString, phone);
        QFETCH(bool, withoutZone);
        QFETCH(bool, mask);
        QFETCH(QString, expected);
        QCOMPARE(NuvUtils::displayTelephone(phone, withoutZone, mask), expected);
    }

    void passwordRules_data()
    {
        // The rule column holds the code of the broken rule: 0 none, 1 length, 2 letters or digits
        // missing, 3 a character outside the permitted ones, 4 an ideograph, 5 a space.
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("rule");
        // Both length limits are inclusive: 5 and 21 characters give 1, while 6 and 20 give 0.
        QTest::newRow("too short") << QStringLiteral("abc12") << 1;
        QTest::newRow("21 characters") << QStringLiteral("abcdefghij1234567890k") << 1;
        QTest::newRow("20 characters ok") << QStringLiteral("abcdefghij1234567890") << 0;
        QTest::newRow("6 characters ok") << QStringLiteral("abc123") << 0;
        // Eight characters satisfy the length rule, so the 2 here and in the next row comes only
        // from the missing digit or the missing letter.
        QTest::newRow("letters only") << QStringLiteral("abcdefgh") << 2;
        QTest::newRow("digits only") << QStringLiteral("12345678") << 2;
        QTest::newRow("space") << QStringLiteral("abc 1234") << 5;
        QTest::newRow("ideograph") << (QStringLiteral("abc1234") + QChar(0x4E2D)) << 4;
        QTest::newRow("last ideograph of the range")
            << (QStringLiteral("abc1234") + QChar(0x9FA5)) << 4;
        // U+9FA5 is the last character reported as an ideograph. U+9FA6, one further, falls into
        // the general code 3.
        QTest::newRow("just past the range") << (QStringLiteral("abc1234") + QChar(0x9FA6)) << 3;
        QTest::newRow("e acute") << (QStringLiteral("abc1234") + QChar(0xE9)) << 3;
        // Only the space character has a code of its own; a tab counts as any other character that
        // is not permitted.
        QTest::newRow("tab") << QStringLiteral("abc\t1234") << 3;
        // When several rules are broken the codes have a fixed rank, whatever the position in the
        // text. The ideograph stands before the accented letter here, yet 3 wins over 4.
        QTest::newRow("other before ideograph")
            << (QStringLiteral("abc1234") + QChar(0x4E2D) + QChar(0xE9)) << 3;
        // The space comes first in this text and the ideograph last, but 4 is reported, so the
        // ideograph outranks the space.
        QTest::newRow("ideograph and space") << (QStringLiteral("ab 1234") + QChar(0x4E2D)) << 4;
        QTest::newRow("punctuation ok") << QStringLiteral("Abc!@#$%^&*()12") << 0;
        QTest::newRow("acceptable") << QStringLiteral("Abc12345") << 0;
        // Two UTF-16 units per emoji: the length rule counts units.
        QTest::newRow("emoji counted in units")
            << (QStringLiteral("ab1") + QString::fromUtf8("\xF0\x9F\x98\x80")) << 1;
    }
    void passwordRules()
    {
        QFETCH(QString, password);
        QFETCH(int, rule);
        // The result is a rule number in which 0 means accepted, so a caller that tests it like a
        // bool gets the opposite sense.
        QCOMPARE(NuvUtils::isMatchPasswdRules(password), rule);
    }

    void isNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        // An empty text holds no character that is not a digit and therefore passes. Callers that
        // need at least one digit must check for emptiness themselves.
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("digits") << QStringLiteral("0123456789") << true;
        QTest::newRow("letter") << QStringLiteral("12a") << false;
        QTest::newRow("minus") << QStringLiteral("-1") << false;
        // QChar::isDigit() accepts this character and the Arabic-Indic digit in the next row. Both
        // must fail here, so only 0 to 9 count.
        QTest::newRow("full-width digit") << QString(QChar(0xFF11)) << false;
        QTest::newRow("Arabic-Indic digit") << QString(QChar(0x0661)) << false;
        QTest::newRow("space") << QStringLiteral("1 2") << false;
    }
    void isNumber()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(NuvUtils::isNumber(text), expected);
    }

    void toJsonEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // A backslash goes in front of each double quote, backslash and apostrophe. The C++
        // literals double the backslashes once more, so \\\" in the source is the two characters
        // \".
        QTest::newRow("double quote")
            << QStringLiteral("say \"hi\"") << QStringLiteral("say \\\"hi\\\"");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a\\\\b");
        QTest::newRow("apostrophe") << QStringLiteral("it's") << QStringLiteral("it\\'s");
        // Order matters for this input of a backslash and a quote. The right result has three
        // backslashes and the quote; escaping quotes first and backslashes afterwards would double
        // the added backslash too and give four.
        QTest::newRow("escaped quote") << QStringLiteral("\\\"") << QStringLiteral("\\\\\\\"");
        QTest::newRow("nothing to do")
            << QStringLiteral("plain text / 1") << QStringLiteral("plain text / 1");
        QTest::newRow("newline untouched") << QStringLiteral("a\nb") << QStringLiteral("a\nb");
        QTest::newRow("empty") << QString() << QString();
    }
    void toJsonEscaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(NuvUtils::toJsonEscaped(text), expected);
    }

    void toStringUsesUiLanguage()
    {
        NuvSettings *settings = NuvSettings::instance(QString());
        // toString() takes no language argument and follows the settings object, which outlives
        // this slot, so the value found is kept for the last line.
        const QString before = settings->getUiLang();
        // A single-digit day and month show whether dd and MM pad with zeros, and an hour after
        // noon separates hh (13) from h with AP (1).
        const QDate friday(2024, 1, 5);
        const QTime time(13, 4, 5);

        settings->setUiLang(QStringLiteral("en"));
        QCOMPARE(NuvUtils::toString(friday, QStringLiteral("dddd MMMM")),
            QStringLiteral("Friday January"));
        QCOMPARE(
            NuvUtils::toString(QDateTime(friday, time), QStringLiteral("ddd yyyy-MM-dd hh:mm:ss")),
            QStringLiteral("Fri 2024-01-05 13:04:05"));
        QCOMPARE(NuvUtils::toString(time, QStringLiteral("h:mm AP")), QStringLiteral("1:04 PM"));

        settings->setUiLang(QStringLiteral("zh"));
        // The three characters are the Chinese long name of Friday, built from code points so that
        // the source needs no Chinese text.
        QCOMPARE(NuvUtils::toString(friday, QStringLiteral("dddd")),
            QString(QChar(0x661F)) + QChar(0x671F) + QChar(0x4E94));
        QCOMPARE(NuvUtils::toString(time, QStringLiteral("hh:mm:ss")), QStringLiteral("13:04:05"));

        settings->setUiLang(before);
    }

    void messageBoxTitles_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        // The icon travels through the table as an int and is cast back before the call. Question
        // is titled Prompt, and NoIcon gives an empty title, not a default one.
        QTest::newRow("information")
            << int(QMessageBox::Information) << QStringLiteral("Information");
        QTest::newRow("warning") << int(QMessageBox::Warning) << QStringLiteral("Warning");
        QTest::newRow("critical") << int(QMessageBox::Critical) << QStringLiteral("Critical");
        QTest::newRow("question") << int(QMessageBox::Question) << QStringLiteral("Prompt");
        QTest::newRow("no icon") << int(QMessageBox::NoIcon) << QString();
    }
    void messageBoxTitles()
    {
        QFETCH(int, icon);
        QFETCH(QString, title);
        QCOMPARE(NuvUtils::getMessageBoxTitle(QMessageBox::Icon(icon)), title);
    }

    void loadFromPath()
    {
        // The capture has to exist before the first load. It takes in debug messages as well,
        // because the complaint about a bad image is logged at that level.
        NuvTest::LogCapture log("nuv.utils", QtDebugMsg);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Loads log these two info texts in this order, for the unreadable file just as for the
        // good one.
        const QStringList steps { QStringLiteral("1"), QStringLiteral("2") };

        // The sides differ on purpose: 4 by 2 turns into 2 by 4 under a quarter turn, which a
        // square image would not reveal.
        QImage wide(4, 2, QImage::Format_RGB32);
        wide.fill(Qt::red);

        // A JPEG under a .png name: the content decides.
        const QString misnamed = dir.filePath(QStringLiteral("photo.png"));
        // The explicit format overrides the suffix, from which QImage would otherwise choose PNG.
        QVERIFY(wide.save(misnamed, "JPG"));
        QPixmap pixmap = NuvUtils::loadFromPath(misnamed);
        QCOMPARE(pixmap.size(), QSize(4, 2));
        QCOMPARE(log.texts(QtInfoMsg), steps);

        // The orientation stored in the file is applied.
        const QString rotated = dir.filePath(QStringLiteral("rotated.jpg"));
        QImageWriter writer(rotated, "jpeg");
        // For JPEG the writer stores the turn as orientation data and leaves the pixels at 4 by 2,
        // so a loader that ignores it would return that size.
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        QVERIFY2(writer.write(wide), qPrintable(writer.errorString()));
        // Earlier messages are dropped, so that the comparisons below see only those of the next
        // load.
        log.clear();
        pixmap = NuvUtils::loadFromPath(rotated);
        QCOMPARE(pixmap.size(), QSize(2, 4));
        QCOMPARE(log.texts(QtDebugMsg), QStringList());

        const QString text = dir.filePath(QStringLiteral("notes.png"));
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not an image\n");
        // Closing writes out the buffered bytes before the loader opens the file by its path.
        f.close();
        log.clear();
        QVERIFY(NuvUtils::loadFromPath(text).isNull());
        QCOMPARE(log.texts(QtInfoMsg), steps);
        QCOMPARE(log.texts(QtDebugMsg), QStringList { QStringLiteral("invalid image: ") + text });

        const QString missing = dir.filePath(QStringLiteral("missing.png"));
        log.clear();
        // A file that does not exist gives the same null pixmap and the same message as one with
        // unreadable content, so a caller cannot tell the two apart from the result.
        QVERIFY(NuvUtils::loadFromPath(missing).isNull());
        QCOMPARE(
            log.texts(QtDebugMsg), QStringList { QStringLiteral("invalid image: ") + missing });
    }

    void isRedirecting_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("expected");
        // The row name comes from a temporary that dies with the statement; this works because
        // newRow() copies the name.
        for (int code : { 301, 302, 303, 305, 307 })
            QTest::newRow(qPrintable(QString::number(code))) << code << true;
        // The accepted codes are a fixed list and not the whole 3xx range. 0 and -1 are no HTTP
        // status codes and must also give false.
        for (int code : { 200, 300, 304, 306, 308, 0, -1 })
            QTest::newRow(qPrintable(QString::number(code))) << code << false;
    }
    void isRedirecting()
    {
        QFETCH(int, code);
        QFETCH(bool, expected);
        QCOMPARE(NuvUtils::isRedirecting(code), expected);
    }
};

// QPixmap needs a GUI application object, so the main function chosen here has to create one. The
// .moc include below is required because the Q_OBJECT class is declared in a .cpp file.
NUV_TEST_MAIN(TestNuvUtilsText)
#include "tst_nuvutils_text.moc"
