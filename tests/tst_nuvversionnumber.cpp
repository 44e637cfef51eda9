// SPDX-License-Identifier: MIT
#include "nuvtestmain.h"

#include <NuvVersionNumber.h>
#include <nuvutils.h>

// Checks how version texts of four dotted parts are taken apart, normalized and ordered, and how
// NuvUtils compares looser dotted texts by its own rules. The parse table gives the five numbers,
// the suffix and the padded form expected for a text, along with whether a warning is logged.
// Expected warnings must be announced before the call that logs them. The two comparisons differ:
// NuvVersionNumber refuses texts with fewer than four parts, while versionCompare takes any number
// of parts and looks only at those both texts have.
class TestNuvVersionNumber : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("numbers"); // major, minor, micro, build, hotfix
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<bool>("warns");
        using L = QList<int>;
        // The last part is read from left to right: 123 is the build, h2 the hotfix, and the rest
        // the suffix. The normalized form pads the first three numbers to three digits, the build
        // to four and the hotfix to two.
        QTest::newRow("full") << "5.2.1.123h2beta" << L { 5, 2, 1, 123, 2 } << "beta"
                              << "005.002.001.0123h02beta" << false;
        QTest::newRow("suffix, no hotfix") << "5.2.1.123beta" << L { 5, 2, 1, 123, 0 } << "beta"
                                           << "005.002.001.0123h00beta" << false;
        // With no digits before the h the build is 0 and the hotfix is still read.
        QTest::newRow("hotfix only") << "5.2.1.h5" << L { 5, 2, 1, 0, 5 } << ""
                                     << "005.002.001.0000h05" << false;
        // Fewer than four parts refuse the whole text: all numbers stay 0, although 1, 2 and 3
        // would convert.
        QTest::newRow("three parts refused") << "1.2.3" << L { 0, 0, 0, 0, 0 } << ""
                                             << "000.000.000.0000h00" << true;
        QTest::newRow("empty refused") << "" << L { 0, 0, 0, 0, 0 } << ""
                                       << "000.000.000.0000h00" << true;
        // The empty part keeps its place and counts as 0, so 2 stays the micro number and does not
        // move up to minor.
        QTest::newRow("empty part kept") << "1..2.3" << L { 1, 0, 2, 3, 0 } << ""
                                         << "001.000.002.0003h00" << false;
        QTest::newRow("fifth part ignored") << "1.2.3.4.5" << L { 1, 2, 3, 4, 0 } << ""
                                            << "001.002.003.0004h00" << false;
        // The hotfix letter may be upper case, and it is used up even without digits after it, so
        // H does not end up in the suffix.
        QTest::newRow("bare H consumed") << "1.2.3.7H" << L { 1, 2, 3, 7, 0 } << ""
                                         << "001.002.003.0007h00" << false;
        QTest::newRow("other letter is suffix") << "1.2.3.7x9" << L { 1, 2, 3, 7, 0 } << "x9"
                                                << "001.002.003.0007h00x9" << false;
        QTest::newRow("hotfix then suffix") << "1.2.3.7h12rc1" << L { 1, 2, 3, 7, 12 } << "rc1"
                                            << "001.002.003.0007h12rc1" << false;
        // A part that is not a number silently becomes 0. The warning depends on the number of
        // parts, not on what they contain.
        QTest::newRow("non-numeric major") << "a.2.3.4" << L { 0, 2, 3, 4, 0 } << ""
                                           << "000.002.003.0004h00" << false;
        // The widths are minimums. Normalized texts therefore sort like the versions only while
        // the numbers fit: as text, 1000.000 comes before 999.000.
        QTest::newRow("wide field shifts") << "1000.0.0.0" << L { 1000, 0, 0, 0, 0 } << ""
                                           << "1000.000.000.0000h00" << false;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, numbers);
        QFETCH(QString, suffix);
        QFETCH(QString, normalized);
        QFETCH(bool, warns);
        // ignoreMessage() must come before the parse, and it also fails the test if the announced
        // warning never appears.
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("error version ") + text));
        const NuvVersionNumber v = NuvVersionNumber::fromString(text);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE((QList<int> { v.majorVersion(), v.minorVersion(), v.microVersion(),
                     v.buildVersion(), v.hotfixVersion() }),
            numbers);
        QCOMPARE(v.suffixVersion(), suffix);
        // The original text is kept as given, even when parsing refused it.
        QCOMPARE(v.fullVersion(), text);
        QCOMPARE(v.getNormalizedVersion(), normalized);
    }

    void lessThan_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("empty suffix first") << "1.2.3.4"
                                            << "1.2.3.4rc" << true;
        QTest::newRow("same") << "1.2.3.4"
                              << "1.2.3.4" << false;
        // As text 1.10 would come before 1.9; the parts must be compared as numbers.
        QTest::newRow("numeric, not text") << "1.9.0.0"
                                           << "1.10.0.0" << true;
        QTest::newRow("hotfix") << "1.2.3.4h2"
                                << "1.2.3.4h10" << true;
        QTest::newRow("build") << "1.2.3.999"
                               << "1.2.3.1000" << true;
        QTest::newRow("greater") << "2.0.0.0"
                                 << "1.99.0.0" << false;
    }
    void lessThan()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        NuvVersionNumber va = NuvVersionNumber::fromString(a);
        QCOMPARE(va.lessThan(NuvVersionNumber::fromString(b)), less);
    }

    void mainVersion()
    {
        NuvVersionNumber v = NuvVersionNumber::fromString(QStringLiteral("5.2.1.0"));
        // Only major and minor count, so the x in third place does no harm and two parts are
        // enough.
        QVERIFY(v.isMainVersionEqual(QStringLiteral("5.2.x")));
        QVERIFY(!v.isMainVersionEqual(QStringLiteral("5.3")));
        // A single part has no minor number; that logs a warning and compares as unequal.
        QTest::ignoreMessage(QtWarningMsg, "error version 5");
        QVERIFY(!v.isMainVersionEqual(QStringLiteral("5")));
    }

    void applicationVersion()
    {
        // The version is set on the application object, from which applicationVersion() has to
        // pick it up.
        QCoreApplication::setApplicationVersion(QStringLiteral("3.4.5.6h7"));
        const NuvVersionNumber v = NuvVersionNumber::applicationVersion();
        QCOMPARE(v.getNormalizedVersion(), QStringLiteral("003.004.005.0006h07"));
    }

    void versionCompare_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("result");
        QTest::newRow("2.10 > 2.9") << "2.10"
                                    << "2.9" << 1;
        QTest::newRow("trailing part ignored") << "1.2"
                                               << "1.2.0" << 0;
        // Comparison stops at the end of the shorter text, so 0 means no difference in the shared
        // parts, not that the texts are equal.
        QTest::newRow("trailing non-zero ignored") << "1.2"
                                                   << "1.2.3" << 0;
        QTest::newRow("letters count as 0") << "a.1"
                                            << "0.1" << 0;
        QTest::newRow("1.9 < 1.10") << "1.9"
                                    << "1.10" << -1;
        QTest::newRow("identical") << "x.y"
                                   << "x.y" << 0;
        // The empty part equals 0, which leaves the decision to 3 against 2.
        QTest::newRow("empty parts") << "1..3"
                                     << "1.0.2" << 1;
    }
    void versionCompare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, result);
        QCOMPARE(NuvUtils::versionCompare(a, b), result);
        // Swapping the arguments must flip the sign, so each row tests both directions.
        QCOMPARE(NuvUtils::versionCompare(b, a), -result);
    }
};

NUV_TEST_MAIN_CORE(TestNuvVersionNumber)
#include "tst_nuvversionnumber.moc"
