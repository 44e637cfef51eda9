// SPDX-License-Identifier: MIT
#include "fuzz_entries.h"

#include <AESEncryption.h>
#include <NuvVersionNumber.h>
#include <ResponsePod.h>
#include <SettingLocalAccount.h>
#include <cookiemanager.h>
#include <newfeaturetips.h>
#include <nuvutils.h>
#include <rc4.h>

#include "../tests/support/gbkqsettings.h"
#include "cookiemanager_p.h"
#include "nuvinifile_p.h"
#include "nuvjson_p.h"
#include "nuvutils_env_p.h"
#include "touchscript.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Feeds arbitrary bytes to the library's parsers, writers and stores and aborts when a property
// that must hold is broken. NuvFuzz::run() finds the function for a name in table() and hands it
// the input; the function calls the library, often writes a result and reads it back, and reports
// through check(). NuvFuzz::setUp() has to come first: it creates the data folder the file-based
// functions write to and sets the version and the accounts key they count on. Those files outlive
// a call, so a function writes its own before reading.
#define NUV_FUZZ_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NUV_FUZZ_LSAN 1
#endif
#ifdef NUV_FUZZ_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Becomes the application version in setUp(); readMarks() later looks for the saved marks under
// this very text.
const QString s_version = QStringLiteral("5.2.1.100");
// setUp() gives this key to the library and accounts() encrypts with it. If the two differed, the
// library would decrypt the input to noise.
const QByteArray s_accountsKey = QByteArrayLiteral("fuzzing key of the saved accounts");

// Ends in abort() rather than a normal exit, so that a fuzzing driver sees a crash and can keep
// the input that caused it.
[[noreturn]] void fail(const char *target, const QString &what)
{
    std::fprintf(stderr, "nuvfuzz %s: %s\n", target, qPrintable(what));
    std::abort();
}

// The message is built before the call, whether the check passes or not, so whatever is computed
// inside it runs for every input.
void check(bool ok, const char *target, const QString &what)
{
    if (!ok)
        fail(target, what);
}

// writeFile() does not create folders, so this one must exist already; setUp() makes it.
QString appData()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Truncating matters because several functions reuse one path: a shorter input must not keep
    // the tail of the previous one. A failure here is a fault of the surroundings and is reported
    // as "setup".
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("setup", QStringLiteral("cannot write ") + path);
}

// Qt's own parse of text that may leak inside Qt (repeated member names):
// the leak is Qt's, known, and no finding of ours.
QJsonDocument qtParse(const QByteArray &json)
{
#ifdef NUV_FUZZ_LSAN
    // Leaks are ignored for allocations made while this object lives, which is just the one parse
    // below; leaks elsewhere are still reported.
    __lsan::ScopedDisabler disabler;
#endif
    return QJsonDocument::fromJson(json);
}

// Sends one body through ResponsePod, ResponseContentPod and NuvJson and compares what they make
// of it, then compares NuvJson with Qt's own parser. Calls whose result is dropped are there to
// run the code on odd input.
void envelope(const QByteArray &body)
{
    const ResponsePod pod(QString(), QUrl(), 200, 0, nullptr, body);
    const QJsonObject object = pod.getJsonObject();
    (void)pod.pareseErrorNo();
    (void)pod.pareseErrorInfo();
    (void)pod.getDataJsonObject();
    (void)pod.toString();
    ResponseContentPod content(body);
    (void)content.getValueInData(QStringLiteral("a"));
    check(content.errNo == pod.content.errNo && content.errorString == pod.content.errorString,
        "envelope", QStringLiteral("the two parses of one body differ"));

    // Leaving out replaced members must not change Qt's verdict or document;
    // refused text is text that Qt would leak on. In an object of more than
    // 16 members Qt keeps an arbitrary one of several with one name (an
    // unstable sort), where ours keeps the last: only the verdict compares.
    const NuvJson::Cleaned cleaned = NuvJson::clean(body);
    // The reference for the rest of the function: first it must equal the document the pod kept,
    // then Qt's reading of the uncleaned body.
    const QJsonDocument ours = NuvJson::parse(body);
    check(pod.getJsonDocument() == ours, "envelope", QStringLiteral("kept document differs"));
    // Returning here also keeps refused text away from qtParse() below.
    if (cleaned.outcome == NuvJson::Cleaned::Refused) {
        check(ours.isNull(), "envelope", QStringLiteral("refused text gave a document"));
        return;
    }
    const QJsonDocument original = qtParse(body);
    // A null document stands for text that did not parse, so equal isNull() means the same
    // verdict.
    check(original.isNull() == ours.isNull(), "envelope",
        QStringLiteral("members left out changed the verdict"));
    // Here the cleaned text is parsed once more in place of a comparison with Qt's document, whose
    // choice among members of one name is not predictable.
    if (cleaned.beyondQtOrder) {
        check(ours == NuvJson::parse(cleaned.text), "envelope",
            QStringLiteral("the cleaned text reads otherwise"));
        return;
    }
    check(original.toJson(QJsonDocument::Compact) == ours.toJson(QJsonDocument::Compact),
        "envelope", QStringLiteral("members left out changed the document"));
}

// The first newline parts the input into two version texts: "1.2\n1.3" compares 1.2 with 1.3.
// Without a newline the second is a null string, so a version is also compared with nothing.
void version(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    const int newline = text.indexOf(QLatin1Char('\n'));
    const QString a = newline < 0 ? text : text.left(newline);
    const QString b = newline < 0 ? QString() : text.mid(newline + 1);
    NuvVersionNumber va = NuvVersionNumber::fromString(a);
    NuvVersionNumber vb = NuvVersionNumber::fromString(b);
    check(!va.lessThan(va), "version", QStringLiteral("lessThan is not irreflexive"));
    // Both may be false, for versions that rank equal, but both true would break any sort that
    // uses lessThan().
    check(!(va.lessThan(vb) && vb.lessThan(va)), "version", QStringLiteral("lessThan both ways"));
    (void)va.isMainVersionEqual(b);
    const int ab = NuvUtils::versionCompare(a, b);
    // Swapping the arguments must flip the sign, so a result of 1 one way demands -1 the other
    // way, and 0 demands 0.
    check(ab == -NuvUtils::versionCompare(b, a) && NuvUtils::versionCompare(a, a) == 0, "version",
        QStringLiteral("versionCompare is not antisymmetric"));
    // The normalized text reads back as the same version while the numbers
    // are not negative.
    if (va.majorVersion() >= 0 && va.minorVersion() >= 0 && va.microVersion() >= 0
        && va.buildVersion() >= 0 && va.hotfixVersion() >= 0 && a.count(QLatin1Char('.')) >= 3) {
        // Compares the two normalised texts, so normalising must be stable: applied to its own
        // output it changes nothing. Inputs with fewer than three dots do not get here.
        const NuvVersionNumber again = NuvVersionNumber::fromString(va.getNormalizedVersion());
        check(again.getNormalizedVersion() == va.getNormalizedVersion(), "version",
            QStringLiteral("normalized text reads back otherwise: ") + va.getNormalizedVersion());
    }
}

// Qt's == treats a null and an empty string as equal, so isNull() is compared as well; otherwise a
// null text that comes back empty would go unnoticed.
bool sameAccount(const UserAccountInfo &x, const UserAccountInfo &y)
{
    return x.text1 == y.text1 && x.text1.isNull() == y.text1.isNull() && x.text2 == y.text2
        && x.text2.isNull() == y.text2.isNull() && x.value1 == y.value1 && x.uid == y.uid
        && x.orderKey == y.orderKey && x.flag1 == y.flag1 && x.autoLogin == y.autoLogin;
}

// Encrypts the input first, so that after the library's decryption its parser sees exactly the
// fuzzed bytes. RC4 is its own inverse under one key, which is why crypt() serves here.
void accounts(const QByteArray &plain)
{
    Rc4 rc4;
    rc4.setKey(s_accountsKey);
    writeFile(SettingLocalAccount::accountsFilePath(), rc4.crypt(plain));
    QVector<UserAccountInfo> first;
    // Reading must succeed for any plain text, damaged or empty; what could be read then has to
    // survive a save and a second read.
    check(SettingLocalAccount::readLocalAccount(first), "accounts", QStringLiteral("not read"));
    check(SettingLocalAccount::saveLocalAccount(first), "accounts", QStringLiteral("not saved"));
    QVector<UserAccountInfo> second;
    check(SettingLocalAccount::readLocalAccount(second) && second.size() == first.size(),
        "accounts", QStringLiteral("read back another count"));
    for (int i = 0; i < first.size(); ++i)
        check(sameAccount(first.at(i), second.at(i)), "accounts",
            QStringLiteral("entry %1 read back otherwise").arg(i));
    if (!first.isEmpty()) {
        const quint64 uid = first.constFirst().uid;
        // Takes the opposite of the present flag, so the check cannot pass on a value that was
        // already stored.
        const bool flag = !SettingLocalAccount::isAutoLogin(uid);
        check(SettingLocalAccount::settingAutoLogin(uid, flag)
                && SettingLocalAccount::isAutoLogin(uid) == flag,
            "accounts", QStringLiteral("auto-login flag not kept"));
    }
}

// Lets a store be an ordinary local object, so that cookies() decides by scope when one is opened
// and when it ends.
class FuzzCookieStore : public CookieManager {
public:
    FuzzCookieStore() = default;
    ~FuzzCookieStore() = default;
};

// Whatever pairs the first decoding finds must come back unchanged from encode() and a second
// decode(). The input itself may be damaged or cut; the library's own output may not be.
void cookies(const QByteArray &bytes)
{
    NuvCookieFile::Map first;
    const NuvCookieFile::Decoded decoded = NuvCookieFile::decode(bytes, first);
    const QByteArray written = NuvCookieFile::encode(first);
    NuvCookieFile::Map second;
    const NuvCookieFile::Decoded again = NuvCookieFile::decode(written, second);
    check(again.known && again.damaged == 0 && !again.cut && first == second, "cookies",
        QStringLiteral("pairs read back otherwise"));
    // Bytes that are not recognised as a cookie file must leave the map empty rather than yield a
    // few accidental pairs.
    check(decoded.known || first.empty(), "cookies", QStringLiteral("pairs from an unknown file"));

    // The store over the same bytes as its file, and after a rewrite.
    const QString path = appData() + QStringLiteral("/cookie.data");
    writeFile(path, bytes);
    {
        // The block ends this store before the next one is built, so what the second store knows
        // must have come from the file.
        FuzzCookieStore store;
        for (const auto &pair : first)
            check(store.get(pair.first) == pair.second, "cookies", QStringLiteral("store differs"));
        store.set("fuzz", "value");
    }
    FuzzCookieStore reloaded;
    check(reloaded.get("fuzz") == "value", "cookies", QStringLiteral("set() lost"));
    for (const auto &pair : first) {
        // This name was overwritten by set() above, so the input's value for it, if there was one,
        // is rightly gone.
        if (pair.first != "fuzz")
            check(reloaded.get(pair.first) == pair.second, "cookies",
                QStringLiteral("pair lost by a rewrite"));
    }
}

// The same keys with the same values; the writer groups keys by section,
// so the order may change.
bool sameEntries(const NuvIniFile &x, const NuvIniFile &y)
{
    // With equal counts and no key twice, finding each entry of one file in the other is enough;
    // no search the other way is needed.
    if (x.entries().size() != y.entries().size())
        return false;
    for (const NuvIniFile::Entry &a : x.entries()) {
        const auto b = std::find_if(y.entries().cbegin(), y.entries().cend(),
            [&a](const NuvIniFile::Entry &e) { return e.key == a.key; });
        // The types are compared too, since QVariant's == may convert: in Qt 5 a number can equal
        // its text.
        if (b == y.entries().cend() || a.raw.userType() != b->raw.userType() || a.raw != b->raw)
            return false;
    }
    return true;
}

// QSettings gives a leading '@' a meaning, as in "@Size(1 2)", and decodes such a value to another
// type, so comparing it with the raw text would fail. One such element in a list is enough to say
// yes.
bool hasSerialisedForm(const NuvIniFile &file)
{
    for (const NuvIniFile::Entry &entry : file.entries()) {
        const QStringList parts = entry.raw.userType() == QMetaType::QStringList
            ? entry.raw.toStringList()
            : QStringList { entry.raw.toString() };
        for (const QString &part : parts) {
            if (part.startsWith(QLatin1Char('@')))
                return true;
        }
    }
    return false;
}

// What an earlier version, reading with QSettings and "gbk", sees in a file
// this library wrote: the same keys and texts.
void checkWithQSettings(const NuvIniFile &file, const QByteArray &bytes)
{
    static int counter = 0;
    const QString path = appData() + QStringLiteral("/qsettings-%1.ini").arg(++counter);
    writeFile(path, bytes);
    {
        // The scope closes the QSettings object before its file is removed below.
        NuvTest::GbkQSettings qt(path);
        QStringList ours;
        for (const NuvIniFile::Entry &entry : file.entries())
            ours << entry.key;
        QStringList theirs = qt->allKeys();
        // The two readers list keys in different orders, so both lists are sorted and compared as
        // sets would be.
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        check(ours == theirs, "settings", QStringLiteral("QSettings sees other keys"));
        for (const NuvIniFile::Entry &entry : file.entries()) {
            const QVariant value = qt->value(entry.key);
            // A list is compared element by element; joining or converting it to one text would
            // lose where the elements end.
            const bool same = entry.raw.userType() == QMetaType::QStringList
                ? value.toStringList() == entry.raw.toStringList()
                : value.toString() == entry.raw.toString();
            check(
                same, "settings", QStringLiteral("QSettings reads another value of ") + entry.key);
        }
    }
    QFile::remove(path);
}

// Checks reading and writing against each other for any bytes: the first read decides what the
// entries are, and from then on nothing may change. The target name is passed in because
// settings() and environment() share this function.
void iniRoundTrip(const QByteArray &bytes, const char *target)
{
    const NuvIniFile first = NuvIniFile::fromBytes(bytes);
    const QByteArray written = first.toBytes();
    // Characters beyond ASCII must have been written as escapes, so the file reads alike under any
    // encoding that contains ASCII.
    for (const char c : written)
        check(uchar(c) < 0x80, target, QStringLiteral("written file is not ASCII"));
    const NuvIniFile second = NuvIniFile::fromBytes(written);
    check(sameEntries(first, second), target, QStringLiteral("entries read back otherwise"));
    // Equal entries are not enough: the writer must also settle at once, so that saving an
    // unchanged file again gives the same bytes.
    check(second.toBytes() == written, target, QStringLiteral("second write differs"));
    for (const NuvIniFile::Entry &entry : first.entries()) {
        (void)first.value(entry.key);
        (void)first.isUndecoded(entry.key);
    }
    // The comparison with QSettings goes through a real file and searches by key, so it is limited
    // to 64 entries.
    if (!hasSerialisedForm(first) && first.entries().size() <= 64)
        checkWithQSettings(first, written);
}

void settings(const QByteArray &bytes)
{
    iniRoundTrip(bytes, "settings");
}

// The reading of QSettings with "gbk", as earlier versions read the file:
// every key with its value. A fresh path each time, as QSettings caches
// what it parsed per path.
QMap<QString, QVariant> qtReading(const QByteArray &bytes)
{
    static int counter = 0;
    const QString path = appData() + QStringLiteral("/qtreading-%1.ini").arg(++counter);
    writeFile(path, bytes);
    // QMap keeps its keys in ascending order, which iniReader() and iniWriter() use when they
    // compare keys() with a sorted list or with another map's keys.
    QMap<QString, QVariant> values;
    {
        NuvTest::GbkQSettings qt(path);
        for (const QString &key : qt->allKeys())
            values.insert(key, qt->value(key));
    }
    QFile::remove(path);
    return values;
}

// These are the types QSettings makes of "@Rect(...)", "@Size(...)" and "@Point(...)".
bool isShape(const QVariant &v)
{
    return v.userType() == QMetaType::QRect || v.userType() == QMetaType::QSize
        || v.userType() == QMetaType::QPoint;
}

// Our value against QSettings': the same type and value; in a list that
// QSettings decodes element by element, a rectangle, size or point is the
// element's text for us (and nothing for QSettings).
bool sameReading(const QVariant &ours, const QVariant &theirs)
{
    // One reader may give a QVariantList where the other gives a QStringList, so the types differ
    // although the contents agree; elements are then compared as text, position by position.
    if (theirs.userType() == QMetaType::QVariantList && ours.userType() == QMetaType::QStringList) {
        const QVariantList elements = theirs.toList();
        const QStringList texts = ours.toStringList();
        if (elements.size() != texts.size())
            return false;
        for (int i = 0; i < texts.size(); ++i) {
            if (!isShape(elements.at(i)) && elements.at(i).toString() != texts.at(i))
                return false;
        }
        return true;
    }
    // Outside that list case the type must match before the value counts, as == alone could accept
    // a converted value.
    return ours.isValid() == theirs.isValid() && ours.userType() == theirs.userType()
        && ours == theirs;
}

bool startsSerialised(const QString &text)
{
    return text.startsWith(QLatin1String("@Variant("))
        || text.startsWith(QLatin1String("@DateTime("));
}

// Inputs in the classes where this reader differs from QSettings on
// purpose (nuvinifile_p.h), or that QSettings would decode with QDataStream.
bool outsideTheComparison(const QByteArray &bytes, const NuvIniFile &ours)
{
    // The range of a first byte in GBK's two-byte characters.
    const auto lead = [](uchar c) { return c >= 0x81 && c <= 0xFE; };
    const auto digit = [](uchar c) { return c >= 0x30 && c <= 0x39; };
    // Looks at every offset, not just at the start of characters, so it can also match across two
    // neighbours. That leaves out a few inputs more than needed, which costs a comparison but
    // raises no false alarm.
    for (int i = 0; i + 1 < bytes.size(); ++i) {
        const auto *u = reinterpret_cast<const uchar *>(bytes.constData()) + i;
        // 0x5C is the backslash, which also starts an escape in an INI file; as a second byte, in
        // 0x95 0x5C for instance, one byte could be read either way.
        if (lead(u[0]) && u[1] == 0x5C)
            return true;
        // Lead, digit, lead, digit is the shape of a four-byte GB18030 character such as 0x81 0x30
        // 0x81 0x30, which GBK does not have.
        if (i + 3 < bytes.size() && lead(u[0]) && digit(u[1]) && lead(u[2]) && digit(u[3]))
            return true;
    }
    // The names are searched without their '@' and capital letter, so they match however those
    // first characters are written.
    if (bytes.contains("ariant(") || bytes.contains("ateTime(") || ours.skippedHeaders() > 0)
        return true;
    // Escapes can spell such a prefix without its bytes standing in the file, so the decoded texts
    // are examined as well.
    for (const NuvIniFile::Entry &entry : ours.entries()) {
        const QStringList parts = entry.raw.userType() == QMetaType::QStringList
            ? entry.raw.toStringList()
            : QStringList { entry.raw.toString() };
        for (const QString &part : parts) {
            if (startsSerialised(part))
                return true;
        }
    }
    return false;
}

// Any bytes: our reader sees the keys and values QSettings("gbk") sees.
void iniReader(const QByteArray &bytes)
{
    const NuvIniFile ours = NuvIniFile::fromBytes(bytes);
    // The library has parsed the input by now, so even inputs that are not compared have exercised
    // the reader.
    if (bytes.size() > 4096 || outsideTheComparison(bytes, ours))
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // The reader to match is Qt 5's, which earlier versions read the file
    // with; Qt 6's parts from it on raw bytes in ways of its own (byte-order
    // marks, form feeds, escapes in keys), so only Qt 5 builds compare.
    return;
#endif
    const QMap<QString, QVariant> theirs = qtReading(bytes);
    // An empty key, or one with empty parts ("/a", "a//b"): Qt lists it but
    // its value() never finds it; ours skips it or reads it under its
    // normalised name.
    for (const QString &key : theirs.keys()) {
        // One such key ends the comparison for the whole input, not just for that key.
        if (key.isEmpty() || key != NuvIniFile::normalisedKey(key))
            return;
    }
    QStringList ourKeys;
    for (const NuvIniFile::Entry &entry : ours.entries())
        ourKeys << entry.key;
    std::sort(ourKeys.begin(), ourKeys.end());
    check(ourKeys == theirs.keys(), "inireader",
        QStringLiteral("keys differ: ours ") + ourKeys.join(QLatin1Char('|'))
            + QStringLiteral(", Qt's ") + theirs.keys().join(QLatin1Char('|')));
    // The key lists are equal at this point, so walking one side covers both.
    for (auto it = theirs.cbegin(); it != theirs.cend(); ++it)
        check(sameReading(ours.value(it.key()), it.value()), "inireader",
            QStringLiteral("value of %1 differs: ours %2, Qt's %3")
                .arg(it.key(), ours.value(it.key()).toString(), it.value().toString()));
}

// Little-endian 16-bit units from @p p: text of any UTF-16, lone
// surrogates and NUL included.
QString unitsText(const QByteArray &bytes)
{
    QString text;
    // The low byte comes first: 0x41 0x00 gives 'A'. A single byte left at the end is dropped.
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(ushort(uchar(bytes.at(i)) | (uchar(bytes.at(i + 1)) << 8)));
    return text;
}

int intAt(const QByteArray &bytes, int at)
{
    // Builds the number from the high byte down, the other way round than unitsText(). Missing
    // bytes count as 0, so data holding just 0x01 gives 0x01000000, or 16777216. Unsigned
    // arithmetic keeps the shifts defined.
    uint v = 0;
    for (int k = 0; k < 4; ++k)
        v = (v << 8) | uchar(bytes.size() > at + k ? bytes.at(at + k) : 0);
    return int(v);
}

// One value of the kind @p kind from @p data.
QVariant writerValue(uchar kind, const QByteArray &data)
{
    // Any byte selects a kind, 7 falling to the default; every kind also accepts empty data.
    switch (kind % 8) {
    case 0:
        return unitsText(data);
    case 1:
        // U+0001 separates the elements. Empty data still gives a list of one empty text, not an
        // empty list, as split() keeps empty parts.
        return unitsText(data).split(QChar(1));
    case 2:
        return data;
    case 3: {
        // By its corners: QRect(x, y, w, h) overflows for far edges.
        const int x = intAt(data, 0);
        const int y = intAt(data, 4);
        // The right edge of a QRect is left + width - 1: x = 10 and width 5 give 14. Adding as
        // unsigned lets far values wrap instead of overflowing a signed int.
        return QRect(QPoint(x, y),
            QPoint(int(uint(x) + uint(intAt(data, 8)) - 1u),
                int(uint(y) + uint(intAt(data, 12)) - 1u)));
    }
    case 4:
        return QSize(intAt(data, 0), intAt(data, 4));
    case 5:
        return QPoint(intAt(data, 0), intAt(data, 4));
    case 6:
        // The lowest bit of the first byte decides; no data means false.
        return !data.isEmpty() && (data.at(0) & 1);
    default: {
        QVariantList list;
        for (const QString &part : unitsText(data).split(QChar(1)))
            list << part;
        return list;
    }
    }
}

// What reading back gives for a written @p value, by QSettings' rules: a
// list of one text is that text, an empty list is no value, a boolean and a
// QVariantList their texts.
QVariant expectedReading(const QVariant &value)
{
    // Both list types follow one rule: ["a"] reads back as the text "a", ["a", "b"] as a
    // QStringList, and no elements as an invalid value.
    if (value.userType() == QMetaType::QStringList || value.userType() == QMetaType::QVariantList) {
        const QStringList list = value.toStringList();
        if (list.isEmpty())
            return QVariant();
        return list.size() == 1 ? QVariant(list.constFirst()) : QVariant(list);
    }
    if (value.userType() == QMetaType::Bool)
        return value.toString();
    return value;
}

// Entries built from the input (kind, key length, key, value length, value,
// again), written, read back by ours and by QSettings("gbk"): the values
// set, and the same bytes from a second write.
void iniWriter(const QByteArray &input)
{
    NuvIniFile file;
    QMap<QString, QVariant> expected;
    // Each turn needs two bytes, for the kind and the key length, and moves on by at least three,
    // so the loop ends. The bytes 00 01 41 00 02 42 00 make one record: kind 0, a key of one unit
    // "A", two value bytes "B", and the next record would start at 7.
    for (int at = 0; at + 2 <= input.size() && expected.size() < 32;) {
        const uchar kind = uchar(input.at(at));
        const int keyLength = uchar(input.at(at + 1)) % 32;
        const QByteArray key = input.mid(at + 2, keyLength * 2);
        // Counts from the bytes actually taken, since mid() returns fewer when the input ends
        // inside the key.
        const int valueAt = at + 2 + key.size();
        const int valueLength = input.size() > valueAt ? uchar(input.at(valueAt)) : 0;
        const QByteArray data = input.mid(valueAt + 1, valueLength);
        at = valueAt + 1 + data.size();
        const QString name = NuvIniFile::normalisedKey(unitsText(key));
        if (name.isEmpty())
            continue;
        const QVariant value = writerValue(kind, data);
        file.setValue(name, value);
        // A repeated name replaces the earlier expectation, so the file must keep the last value
        // set too.
        expected.insert(name, expectedReading(value));
    }
    const QByteArray written = file.toBytes();
    const NuvIniFile back = NuvIniFile::fromBytes(written);
    check(back.toBytes() == written, "iniwriter", QStringLiteral("second write differs"));
    const QMap<QString, QVariant> theirs = qtReading(written);
    // A key whose value was an empty list must still be listed, although its value reads back as
    // invalid.
    check(theirs.keys() == expected.keys(), "iniwriter",
        QStringLiteral("QSettings sees other keys: ") + theirs.keys().join(QLatin1Char('|')));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // Our reader has to return the exact type and value, while QSettings below is judged by
        // the looser sameReading().
        const QVariant ours = back.value(it.key());
        check(ours.userType() == it.value().userType() && ours == it.value(), "iniwriter",
            QStringLiteral("value of %1 read back otherwise").arg(it.key()));
        check(sameReading(it.value(), theirs.value(it.key())), "iniwriter",
            QStringLiteral("QSettings reads another value of %1").arg(it.key()));
    }
}

void environment(const QByteArray &input)
{
    // The first NUL parts the input into the INI file and the XML file; without one, the XML file
    // is empty.
    const int nul = input.indexOf('\0');
    const QByteArray ini = nul < 0 ? input : input.left(nul);
    const QByteArray xml = nul < 0 ? QByteArray() : input.mid(nul + 1);
    const QString proxy = appData() + QStringLiteral("/NUVServerProxy.ini");
    const QString paths = appData() + QStringLiteral("/pathcfg.xml");
    writeFile(proxy, ini);
    writeFile(paths, xml);
    NuvEnvPrivate::readEnvironmentFiles(proxy, paths);
    const QString folder = NuvUtils::getServer2path();
    // The folder is derived from values in the files just read, and no value may move it out from
    // under the data folder.
    check(folder.startsWith(appData() + QLatin1Char('/')), "environment",
        QStringLiteral("data folder outside the application data folder"));
    // Unless the files select a test environment, the environment name must be empty and the
    // folder must be the "/cn" one.
    check(NuvUtils::isTestEnvironment()
            || (NuvUtils::getServerEnvironment().isEmpty()
                && folder.endsWith(QLatin1String("/cn"))),
        "environment", QStringLiteral("production with an environment"));
    (void)NuvUtils::getDomainUrl(true);
    (void)NuvUtils::getCDNUrl(true);
    (void)NuvUtils::getLumioOfficialUrl(false);
    // The same INI bytes also go through the general check, here under this target's name.
    iniRoundTrip(ini, "environment");
}

// Starts from a damaged or arbitrary marks file, sets one mark, and demands it both from a new
// instance and from the file itself.
void readMarks(const QByteArray &bytes)
{
    const QString path = appData() + QStringLiteral("/red_dot.json");
    writeFile(path, bytes);
    const QString feature = QStringLiteral("fuzz feature");
    const QString mark = QStringLiteral("fuzz mark");
    // An instance left from an earlier input would still hold that input's marks. The code counts
    // on instance() making a new object after the old one is deleted.
    delete NewFeatureTips::instance();
    NewFeatureTips *tips = NewFeatureTips::instance();
    tips->setFeatureKeys({ { feature, { mark, QStringLiteral("other") } } });
    (void)tips->isHaveReadFinish(feature);
    tips->setHaveRead(feature, mark);
    // Dropping the object forces the next one to learn the mark from the file rather than from
    // memory.
    delete tips;
    tips = NewFeatureTips::instance();
    tips->setFeatureKeys({ { feature, { mark, QStringLiteral("other") } } });
    check(tips->isHaveRead(feature, mark), "readmarks", QStringLiteral("a new mark was lost"));
    delete tips;
    QFile file(path);
    // A file that cannot be opened is parsed as empty text, so the check below then reports the
    // missing mark.
    const QJsonObject saved
        = NuvJson::parse(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()).object();
    check(saved.value(s_version).toObject().value(feature).toArray().contains(mark), "readmarks",
        QStringLiteral("the saved file lacks the mark"));
}

void aes(const QByteArray &input)
{
    // One selector byte, 32 bytes of key and 16 of initialisation vector come first, so data
    // starts at offset 49 and may be empty.
    if (input.size() < 1 + 32 + 16)
        return;
    const uchar select = uchar(input.at(0));
    // The selector is taken apart as mixed digits, 3 * 4 * 3 = 36 combinations. 100 gives level
    // 100 % 3 = 1, mode 33 % 4 = 1 and padding 8 % 3 = 2.
    const auto level = AESEncryption::Aes(select % 3);
    const auto mode = AESEncryption::Mode((select / 3) % 4);
    const auto padding = AESEncryption::Padding((select / 12) % 3);
    const QByteArray key = input.mid(1, 32);
    const QByteArray iv = input.mid(33, 16);
    const QByteArray data = input.mid(49);
    AESEncryption cipher(level, mode, padding);
    // Decoding outside data and removing its padding, whatever it holds.
    const QByteArray decoded = cipher.decode(data, key, iv);
    (void)cipher.removePadding(decoded);
    for (const auto p : { AESEncryption::ZERO, AESEncryption::PKCS7, AESEncryption::ISO })
        (void)AESEncryption::RemovePadding(data, p);
    // PKCS#7 padding always comes off exactly.
    if (padding == AESEncryption::PKCS7) {
        // PKCS#7 stores the number of bytes added, so the original length is certain. Zero padding
        // could not promise this, since data may itself end in zeros.
        const QByteArray encoded = cipher.encode(data, key, iv);
        const QByteArray back = cipher.removePadding(cipher.decode(encoded, key, iv));
        check(back == data, "aes", QStringLiteral("PKCS#7 round trip differs"));
    }
}

// Undoes escapes made of a backslash and the character itself: \" becomes a quote, but \n becomes
// the letter n. The check in text() thus also holds toJsonEscaped() to that form. A lone backslash
// at the end is kept.
QString unescapeJson(const QString &escaped)
{
    QString out;
    for (int i = 0; i < escaped.size(); ++i) {
        if (escaped.at(i) == QLatin1Char('\\') && i + 1 < escaped.size())
            ++i;
        out += escaped.at(i);
    }
    return out;
}

void text(const QByteArray &input)
{
    // The first byte holds the flags, the rest is the text.
    const uchar flags = input.isEmpty() ? 0 : uchar(input.at(0));
    const QString t = QString::fromUtf8(input.mid(1));
    (void)NuvUtils::isTelephone(t);
    // Masking hides digits; it never makes a number of 7 or of 9 and more
    // characters longer (8 characters show as 3 + "***" + 3 by design).
    const bool withoutZone = flags & 1;
    // Bit 1 asks for masking and bit 0 for the number without its zone, so the flag byte 3 sets
    // both.
    const bool mask = flags & 2;
    const QString shown = NuvUtils::displayTelephone(t, withoutZone, mask);
    if (mask && withoutZone && !t.contains(QLatin1Char('-')) && t.size() != 8)
        check(shown.size() == t.size(), "text", QStringLiteral("masking changed the length"));
    const int rule = NuvUtils::isMatchPasswdRules(t);
    check(rule >= 0 && rule <= 5, "text", QStringLiteral("password rule out of range"));
    // Stays true for empty text, so isNumber() must accept that too; digits of other scripts do
    // not count.
    bool digits = true;
    for (const QChar c : t)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    check(NuvUtils::isNumber(t) == digits, "text", QStringLiteral("isNumber disagrees"));
    check(unescapeJson(NuvUtils::toJsonEscaped(t)) == t, "text",
        QStringLiteral("escaping does not undo"));
    // value() gives an empty string for a line that is not there, so any text supplies all three
    // parts.
    const QStringList parts = t.split(QLatin1Char('\n'));
    (void)NuvUtils::urlSplicing({ parts.value(0), parts.value(1), parts.value(2) });

    // A free name for a file that exists: another, free name beside it.
    const QString name = parts.value(0).left(200);
    // Keeps the file inside its folder: a slash, "." or ".." would lead elsewhere, and a NUL
    // cannot stand in a file name.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0))
        || name == QLatin1String(".") || name == QLatin1String(".."))
        return;
    const QString folder = appData() + QStringLiteral("/names");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    // A name the file system refuses, for example one too long once encoded, is no finding; the
    // input is just passed over.
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.close();
    const QString free = NuvUtils::handleSameFileName(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Splits at the last dot, so "a.tar.gz" has the base "a.tar" and the free name must start with
    // "a.tar (".
    const QString base = dot < 0 ? name : name.left(dot);
    check(free != path && !QFileInfo::exists(free)
            && QFileInfo(free).absolutePath() == QFileInfo(path).absolutePath()
            && QFileInfo(free).fileName().startsWith(base + QStringLiteral(" (")),
        "text", QStringLiteral("no free name like ") + name);
    // Without the removal, files from earlier inputs would pile up and influence which names are
    // free.
    QFile::remove(path);
}

// Frames and points are compared in order, so a script with the same points in another order
// counts as different.
bool sameScript(const NuvTouchScript::TouchScript &x, const NuvTouchScript::TouchScript &y)
{
    if (x.device != y.device || x.frames.size() != y.frames.size())
        return false;
    for (int f = 0; f < x.frames.size(); ++f) {
        const NuvTouchScript::TouchFrame &a = x.frames.at(f);
        const NuvTouchScript::TouchFrame &b = y.frames.at(f);
        if (a.timeMs != b.timeMs || a.points.size() != b.points.size())
            return false;
        for (int p = 0; p < a.points.size(); ++p) {
            const NuvTouchScript::TouchPointRecord &u = a.points.at(p);
            const NuvTouchScript::TouchPointRecord &v = b.points.at(p);
            // exactly: QPointF compares fuzzily
            if (u.id != v.id || u.state != v.state || u.pos.x() != v.pos.x()
                || u.pos.y() != v.pos.y())
                return false;
        }
    }
    return true;
}

// Touch scripts (nuvtool gestures, the gesture tests): a refused script
// holds no frames; an accepted one is written and read back to the same
// frames, every position exact.
void touchScript(const QByteArray &bytes)
{
    QString error;
    const NuvTouchScript::TouchScript first = NuvTouchScript::parseTouchScript(bytes, &error);
    // An error text is the sign of refusal; past this branch it is known to be empty, so the
    // second parse can reuse the variable.
    if (!error.isEmpty()) {
        check(first.frames.isEmpty(), "touchscript", QStringLiteral("frames beside ") + error);
        return;
    }
    const QByteArray text = NuvTouchScript::formatTouchScript(first);
    const NuvTouchScript::TouchScript second = NuvTouchScript::parseTouchScript(text, &error);
    check(error.isEmpty(), "touchscript", QStringLiteral("its own text refused: ") + error);
    // On failure the message carries the formatted script, which shows what the second parse was
    // given.
    check(sameScript(first, second), "touchscript",
        QStringLiteral("changed by a round trip:\n") + QString::fromUtf8(text));
}

struct Target {
    const char *name;
    std::function<void(const QByteArray &)> run;
};

const QVector<Target> &table()
{
    // Built on the first call and then kept. The names are the ones run() accepts, and targets()
    // lists them in this order.
    static const QVector<Target> t {
        { "envelope", envelope },
        { "version", version },
        { "accounts", accounts },
        { "cookies", cookies },
        { "environment", environment },
        { "settings", settings },
        { "inireader", iniReader },
        { "iniwriter", iniWriter },
        { "readmarks", readMarks },
        { "aes", aes },
        { "text", text },
        { "httpbody", NuvFuzz::httpBody },
        { "touchscript", touchScript },
    };
    return t;
}

} // namespace

QStringList NuvFuzz::targets()
{
    QStringList names;
    for (const Target &t : table())
        names << QLatin1String(t.name);
    return names;
}

// Needed once before the first run(); without it writeFile() may find no folder and fail as
// "setup".
void NuvFuzz::setUp()
{
    QCoreApplication::setApplicationVersion(s_version);
    QDir().mkpath(appData());
    SettingLocalAccount::setAccountsKey(s_accountsKey);
}

bool NuvFuzz::run(const QString &name, const uint8_t *data, size_t size)
{
    // Copies the caller's bytes with their length, so NULs in the input survive and the caller's
    // buffer is not touched.
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    for (const Target &t : table()) {
        if (name == QLatin1String(t.name)) {
            t.run(input);
            return true;
        }
    }
    // No such name; the caller can tell this from a completed run, as a broken property never
    // returns.
    return false;
}
