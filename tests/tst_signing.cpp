// SPDX-License-Identifier: MIT
// Request signing: the digests are recomputed here from hand-written texts,
// so a change in key order, separators, reserved keys or the size rule shows.
#include "logcapture.h"
#include "nuvtestmain.h"
#include "testhttpserver.h"

#include <GenerateSignPod.h>
#include <HttpClient.h>
#include <HttpClientHelper.h>
#include <NuvNetworkAccessManager.h>
#include <nuvutils.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrlQuery>

#include <atomic>
#include <memory>
#include <vector>

using KeyValues = QList<QPair<QString, QString>>;
// The alias is needed because the comma in the pair type would split the macro's argument.
// Registration lets QTest::addColumn and QFETCH carry the list in a QVariant, and it must stand at
// global scope.
Q_DECLARE_METATYPE(KeyValues)

namespace {

// Secret and salt differ, so a digest made with the wrong one of the two cannot match. cleanup()
// puts both back after a test replaces them.
const QString kSecret = QStringLiteral("tstsecretq");
const QString kSalt = QStringLiteral("tstsalt");

// Computes the expected digest without the client's code: MD5 over the UTF-8 bytes, written as
// lower-case hex. A change of encoding or letter case in the signer makes the comparisons fail.
QString md5(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Adds an item the way the client's param() does: key and value each
// percent-encoded over their UTF-8 bytes.
void addParam(QUrlQuery &query, const QString &key, const QString &value)
{
    // QUrlQuery takes encoded text, so 50%off goes in as 50%25off and a fully decoded read returns
    // 50%off. Added raw, a value such as %41 would be read back as the letter A.
    query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
        QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

// Lists the keys in query order with repeats kept, so a comparison shows both which items signing
// removed and that it did not reorder or merge the rest.
QStringList decodedKeys(const QUrlQuery &query)
{
    QStringList keys;
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto &item : items)
        keys << item.first;
    return keys;
}

} // namespace

// Checks the signer by building the text to be signed by hand, hashing it with md5() and comparing
// that with the client's result. Table-driven slots cover the signing sources and key rules, later
// ones send signed requests to the local server and search the captured log, and the last signs
// from several threads. Secret, salt and callbacks are process-wide settings, so a test may change
// them only because cleanup() restores them.
class TestSigning : public QObject {
    Q_OBJECT

    NuvTest::TestHttpServer m_server;

private slots:
    void initTestCase()
    {
        // These must be set before the first test, since the expected digests below are built from
        // the same two constants.
        HttpClientHelper::setDefaultAppSecret(kSecret);
        HttpClientHelper::setSigningSalt(kSalt);
    }

    void cleanup()
    {
        // Qt Test calls this after each data row, also when a check failed and left the test
        // early. The callbacks must go as well as the values: a secret callback left in place
        // would beat the default secret in the next test.
        HttpClientHelper::setGetAppSecretFunc({});
        HttpClientHelper::setGetIsLoginFunc({});
        HttpClientHelper::setDefaultAppSecret(kSecret);
        HttpClientHelper::setSigningSalt(kSalt);
        // The one server object is shared by the tests, and those that need it start it again
        // themselves.
        m_server.stop();
    }

    // signedText is the exact text before hashing. keptKeys is what must still be in the query
    // after signing, in its original order.
    void querySource_data()
    {
        QTest::addColumn<KeyValues>("params");
        QTest::addColumn<bool>("isWeb");
        QTest::addColumn<QString>("signedText");
        QTest::addColumn<QStringList>("keptKeys");

        // The two lengths sit on either side of the size limit: a value of 1024 bytes is still
        // signed, one of 1025 is not.
        const QString big1024(1024, QLatin1Char('x'));
        const QString big1025(1025, QLatin1Char('x'));
        // 512 letters of two bytes make 1024 bytes, and one more x makes 513 letters but 1025
        // bytes. A limit counted in characters would sign both, so these rows prove that bytes are
        // counted.
        const QString wide1024(512, QChar(0x00e9)); // two UTF-8 bytes each
        const QString wide1025 = wide1024 + QLatin1Char('x');
        auto kv = [](const QString &k, const QString &v) { return qMakePair(k, v); };

        // The time stamp takes its sorted place among the parameters, while the secret is appended
        // last as key= and is not sorted. timeStamp is absent from the kept keys: it goes into the
        // digest but is not added to the query.
        QTest::newRow("keys sorted, timeStamp among them")
            << KeyValues { kv(QStringLiteral("b"), QStringLiteral("2")),
                   kv(QStringLiteral("a"), QStringLiteral("1")) }
            << false << QStringLiteral("a=1&b=2&timeStamp=123&key=") + kSecret
            << QStringList { QStringLiteral("b"), QStringLiteral("a") };
        // Sorting is by character code, not by alphabet: U is 0x55 and a is 0x61, so UID comes
        // first. A case-insensitive sort would give a different digest.
        QTest::newRow("upper case sorts first")
            << KeyValues { kv(QStringLiteral("a"), QStringLiteral("1")),
                   kv(QStringLiteral("UID"), QStringLiteral("5")) }
            << false << QStringLiteral("UID=5&a=1&timeStamp=123&key=") + kSecret
            << QStringList { QStringLiteral("a"), QStringLiteral("UID") };
        // An empty query is still signed through its time stamp, and the text has no leading
        // ampersand.
        QTest::newRow("no parameters")
            << KeyValues {} << false << QStringLiteral("timeStamp=123&key=") + kSecret
            << QStringList {};
        // Nine of the eleven keys are dropped; UID and timestamp stay because matching is
        // case-sensitive. The caller's timeStamp of 999 gives way to the pod's 123. In the sorted
        // text timeStamp precedes timestamp, since S (0x53) comes before s (0x73).
        QTest::newRow("client signing drops every reserved key")
            << KeyValues { kv(QStringLiteral("timeStamp"), QStringLiteral("999")),
                   kv(QStringLiteral("key"), QStringLiteral("mine")),
                   kv(QStringLiteral("signKey"), QStringLiteral("s")),
                   kv(QStringLiteral("source"), QStringLiteral("7")),
                   kv(QStringLiteral("version"), QStringLiteral("1.0")),
                   kv(QStringLiteral("authKey"), QStringLiteral("a")),
                   kv(QStringLiteral("safeKey"), QStringLiteral("b")),
                   kv(QStringLiteral("login_uid"), QStringLiteral("9")),
                   kv(QStringLiteral("ignoreSign"), QStringLiteral("1")),
                   kv(QStringLiteral("UID"), QStringLiteral("3")),
                   kv(QStringLiteral("timestamp"), QStringLiteral("4")) }
            << false << QStringLiteral("UID=3&timeStamp=123&timestamp=4&key=") + kSecret
            << QStringList { QStringLiteral("UID"), QStringLiteral("timestamp") };
        // With isWeb set, timeStamp and key are still removed, but signKey and source are signed
        // and stay in the query.
        QTest::newRow("web signing keeps the legacy keys")
            << KeyValues { kv(QStringLiteral("timeStamp"), QStringLiteral("999")),
                   kv(QStringLiteral("key"), QStringLiteral("mine")),
                   kv(QStringLiteral("signKey"), QStringLiteral("s")),
                   kv(QStringLiteral("source"), QStringLiteral("7")) }
            << true << QStringLiteral("signKey=s&source=7&timeStamp=123&key=") + kSecret
            << QStringList { QStringLiteral("signKey"), QStringLiteral("source") };
        // One timeStamp item is left in the query, yet the digest holds the pod's 123 and not the
        // remaining 2.
        QTest::newRow("only the first of a repeated reserved key goes")
            << KeyValues { kv(QStringLiteral("timeStamp"), QStringLiteral("1")),
                   kv(QStringLiteral("timeStamp"), QStringLiteral("2")) }
            << false << QStringLiteral("timeStamp=123&key=") + kSecret
            << QStringList { QStringLiteral("timeStamp") };
        // The digest has one entry per key and takes the last value, here a=2, while the query
        // keeps both items.
        QTest::newRow("later duplicate wins in the digest")
            << KeyValues { kv(QStringLiteral("a"), QStringLiteral("1")),
                   kv(QStringLiteral("a"), QStringLiteral("2")) }
            << false << QStringLiteral("a=2&timeStamp=123&key=") + kSecret
            << QStringList { QStringLiteral("a"), QStringLiteral("a") };
        QTest::newRow("1024 bytes signed")
            << KeyValues { kv(QStringLiteral("v"), big1024) } << false
            << QStringLiteral("timeStamp=123&v=") + big1024 + QStringLiteral("&key=") + kSecret
            << QStringList { QStringLiteral("v") };
        // An oversized value takes its key out of the digest too, so there is no empty v= in the
        // text. The item itself stays in the query.
        QTest::newRow("1025 bytes left out")
            << KeyValues { kv(QStringLiteral("v"), big1025) } << false
            << QStringLiteral("timeStamp=123&key=") + kSecret
            << QStringList { QStringLiteral("v") };
        QTest::newRow("1024 UTF-8 bytes of 512 letters signed")
            << KeyValues { kv(QStringLiteral("v"), wide1024) } << false
            << QStringLiteral("timeStamp=123&v=") + wide1024 + QStringLiteral("&key=") + kSecret
            << QStringList { QStringLiteral("v") };
        QTest::newRow("1025 UTF-8 bytes of 513 letters left out")
            << KeyValues { kv(QStringLiteral("v"), wide1025) } << false
            << QStringLiteral("timeStamp=123&key=") + kSecret
            << QStringList { QStringLiteral("v") };
        // The digest is made over decoded text: the query stores 50%25off, but 50%off is signed.
        QTest::newRow("percent sign signed as itself")
            << KeyValues { kv(QStringLiteral("p"), QStringLiteral("50%off")) } << false
            << QStringLiteral("p=50%off&timeStamp=123&key=") + kSecret
            << QStringList { QStringLiteral("p") };
        // The value is stored as %2541%2520, and one decoding gives back %41%20. A second decoding
        // would turn it into the letter A and a space, and the digest would differ.
        QTest::newRow("escape-like text not decoded twice")
            << KeyValues { kv(QStringLiteral("p"), QStringLiteral("%41%20")) } << false
            << QStringLiteral("p=%41%20&timeStamp=123&key=") + kSecret
            << QStringList { QStringLiteral("p") };
        // Separators inside a key or value are not escaped in the signed text, so the ampersand
        // and equals sign appear there as they are.
        QTest::newRow("space, ampersand, plus, equals, non-ASCII")
            << KeyValues { kv(QStringLiteral("k k"), QStringLiteral("a b&c+d=e \u4e2d")) } << false
            << QStringLiteral("k k=a b&c+d=e \u4e2d&timeStamp=123&key=") + kSecret
            << QStringList { QStringLiteral("k k") };
        // Building the text with chained QString::arg() calls would replace %1 and %2 inside the
        // values; this row fails if that happens.
        QTest::newRow("placeholder-like text stays")
            << KeyValues { kv(QStringLiteral("a"), QStringLiteral("%1")),
                   kv(QStringLiteral("b"), QStringLiteral("%2")) }
            << false << QStringLiteral("a=%1&b=%2&timeStamp=123&key=") + kSecret
            << QStringList { QStringLiteral("a"), QStringLiteral("b") };
    }

    void querySource()
    {
        QFETCH(KeyValues, params);
        QFETCH(bool, isWeb);
        QFETCH(QString, signedText);
        QFETCH(QStringList, keptKeys);

        // The pod works on the addresses of the query and the request, so both are declared before
        // it and outlive it.
        QUrlQuery query;
        for (const auto &p : qAsConst(params))
            addParam(query, p.first, p.second);
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:1/query")));
        auto pod = QSharedPointer<GenerateSignPod>::create(&request, &query);
        // A fixed time stamp makes the digest predictable.
        pod->setTimeStamp(QStringLiteral("123")).setIsWeb(isWeb);

        const QString sign = HttpClient::generateSign(pod);
        QCOMPARE(sign, md5(signedText));
        QCOMPARE(request.rawHeader("X-NUV-SIGN"), sign.toUtf8());
        QCOMPARE(request.rawHeader("X-NUV-TS"), QByteArray("123"));
        // Signing edits the caller's query in place. A body or URL must therefore be built from
        // the query after generateSign(), not before.
        QCOMPARE(decodedKeys(query), keptKeys);
    }

    // Here the pod has no request, so these rows check the returned digest alone, for the sources
    // other than a plain client query.
    void otherSources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("signedText");
        // The parts are stored with z before a, and the signed text has a first, so sorting goes
        // by field name and not by the map's own keys.
        QTest::newRow("multipart: text fields, reserved and file fields skipped") << QStringLiteral(
            "multipart") << QStringLiteral("a=1&timeStamp=123&z=x y&key=") + kSecret;
        // Array, null and object members are signed with an empty value, true becomes the word
        // true and 1.5 stays 1.5. The pod's time stamp of 123 is not added for this source, and
        // the object's own key and timeStamp are left out.
        QTest::newRow("json: members converted, no time stamp added") << QStringLiteral(
            "json") << QStringLiteral("arr=&b=2&d=1.5&flag=true&n=&name=x&obj=&key=") + kSecret;
        QTest::newRow("secret of the job beats the configured one")
            << QStringLiteral("job secret") << QStringLiteral("timeStamp=123&key=jobsecret");
    }

    void otherSources()
    {
        QFETCH(QString, source);
        QFETCH(QString, signedText);

        auto pod = QSharedPointer<GenerateSignPod>::create();
        pod->setTimeStamp(QStringLiteral("123"));
        QJsonObject json = QJsonDocument::fromJson(
            R"({"b":2,"name":"x","key":"k","timeStamp":5,"flag":true,
                                   "n":null,"arr":[1],"obj":{"a":1},"d":1.5})")
                               .object();
        // Declared outside the branches, like the JSON object, because the pod keeps using its
        // address until generateSign() below.
        QUrlQuery query;
        if (source == QLatin1String("multipart")) {
            auto parts = QSharedPointer<QMap<QString, HttpPartPod>>::create();
            parts->insert(QStringLiteral("1"),
                HttpPartPod(QStringLiteral("z"), QStringLiteral("x y"), HttpPartPod::StringValue));
            parts->insert(QStringLiteral("2"),
                HttpPartPod(QStringLiteral("a"), QStringLiteral("1"), HttpPartPod::StringValue));
            // Built without the StringValue argument, this is the file field that must not appear
            // in the digest.
            parts->insert(
                QStringLiteral("3"), HttpPartPod(QStringLiteral("file"), QStringLiteral("/tmp/f")));
            // version and key are text fields with reserved names, so they are skipped although
            // their type would be signed.
            parts->insert(QStringLiteral("4"),
                HttpPartPod(
                    QStringLiteral("version"), QStringLiteral("9"), HttpPartPod::StringValue));
            parts->insert(QStringLiteral("5"),
                HttpPartPod(
                    QStringLiteral("key"), QStringLiteral("mine"), HttpPartPod::StringValue));
            pod->setMultiPartPod(parts);
        } else if (source == QLatin1String("json")) {
            pod->setJsonObject(&json);
        } else {
            pod->setQuery(&query).setSecret(QStringLiteral("jobsecret"));
        }

        QCOMPARE(HttpClient::generateSign(pod), md5(signedText));
        // The reserved members are removed from the caller's own object, as with a query, while
        // ordinary members such as b keep their value.
        if (source == QLatin1String("json")) {
            QVERIFY(!json.contains(QLatin1String("key")));
            QVERIFY(!json.contains(QLatin1String("timeStamp")));
            QCOMPARE(json.value(QLatin1String("b")).toInt(), 2);
        }
    }

    // The order matters, because it is compared with rawHeaderList(), which lists headers in the
    // order they were set. Although it stands among the slots, it returns a value, so Qt Test does
    // not run it as a test.
    static QByteArrayList three() { return { "X-NUV-TS", "X-NUV-SIGN", "X-NUV-DEVICE-MAP" }; }

    void headersAndPresetSign_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<quint64>("uid");
        QTest::addColumn<QByteArrayList>("headers");
        const QByteArrayList three = this->three();
        // The largest quint64 shows that the uid is never squeezed through a signed type, where it
        // would come out as -1.
        QTest::newRow("signed in with a uid")
            << true << quint64(18446744073709551615ULL) << (three + QByteArrayList { "X-NUV-UID" });
        // The uid header needs both a login and a uid other than 0; this row and the next each
        // lack one of the two.
        QTest::newRow("signed in, uid 0") << true << quint64(0) << three;
        QTest::newRow("not signed in") << false << quint64(7) << three;
    }

    void headersAndPresetSign()
    {
        QFETCH(bool, loggedIn);
        QFETCH(quint64, uid);
        QFETCH(QByteArrayList, headers);
        HttpClientHelper::setGetIsLoginFunc([loggedIn] { return loggedIn; });

        // Nothing to sign: the preset sign is kept and still sent.
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:1/headers")));
        // No query, JSON or multipart source is given, so no digest is calculated and the sign
        // passed in comes back unchanged.
        auto pod = QSharedPointer<GenerateSignPod>::create(&request, nullptr, nullptr,
            QStringLiteral("77"), uid, nullptr, QStringLiteral("preset"));
        QCOMPARE(HttpClient::generateSign(pod), QStringLiteral("preset"));
        QCOMPARE(request.rawHeaderList(), headers);
        QCOMPARE(request.rawHeader("X-NUV-TS"), QByteArray("77"));
        QCOMPARE(request.rawHeader("X-NUV-SIGN"), QByteArray("preset"));
        QCOMPARE(request.rawHeader("X-NUV-DEVICE-MAP"), NuvUtils::getDeviceMap().toUtf8());
        // Only the signed-in row expects a fourth header, so the list's size tells whether there
        // is a uid value to compare.
        if (headers.size() == 4)
            QCOMPARE(request.rawHeader("X-NUV-UID"), QByteArray::number(uid));

        // An empty device map falls back to NuvUtils::getDeviceMap(), as checked above; a text set
        // on the pod replaces it. Signing the same request again overwrites the earlier header.
        pod->deviceMap = QStringLiteral("source=9");
        HttpClient::generateSign(pod);
        QCOMPARE(request.rawHeader("X-NUV-DEVICE-MAP"), QByteArray("source=9"));
        // A null pod is accepted and gives an empty sign.
        QVERIFY(HttpClient::generateSign(QSharedPointer<GenerateSignPod>()).isEmpty());

        // An empty preset sign (device and byte bodies) still sends the header, empty.
        QNetworkRequest bare(QUrl(QStringLiteral("http://127.0.0.1:1/bare")));
        HttpClient::generateSign(QSharedPointer<GenerateSignPod>::create(&bare));
        QCOMPARE(bare.rawHeaderList().mid(0, 3), three());
        // rawHeader() returns a null array for a header that is not set. Non-null and empty
        // together therefore mean that the header is there with no value.
        QVERIFY(!bare.rawHeader("X-NUV-SIGN").isNull());
        QVERIFY(bare.rawHeader("X-NUV-SIGN").isEmpty());
    }

    void signKeyForms()
    {
        // The map form sorts by key and ends with the salt, not the app secret. It does not filter
        // reserved keys: timeStamp is signed as given, after UID.
        QMap<QString, QString> map { { QStringLiteral("timeStamp"), QStringLiteral("10") },
            { QStringLiteral("UID"), QStringLiteral("5") } };
        QCOMPARE(
            HttpClient::getSignKey(map), md5(QStringLiteral("UID=5&timeStamp=10&key=") + kSalt));
        // An empty map still gives the text &key= plus the salt, with the leading ampersand,
        // unlike the request digest for an empty query.
        QCOMPARE(
            HttpClient::getSignKey(QMap<QString, QString>()), md5(QStringLiteral("&key=") + kSalt));
        // The numeric form joins time, uid and salt without separators and with the time first:
        // uid 5 and time 10 give 105. getSafeKey() yields the same text.
        QCOMPARE(
            HttpClient::getSignKey(quint64(5), qint64(10)), md5(QStringLiteral("105") + kSalt));
        QCOMPARE(HttpClient::getSafeKey(5, 10), md5(QStringLiteral("105") + kSalt));
        // The extremes of both types: -1 followed directly by 18446744073709551615, so neither
        // number may change its signedness on the way.
        QCOMPARE(HttpClient::getSignKey(quint64(18446744073709551615ULL), qint64(-1)),
            md5(QStringLiteral("-118446744073709551615") + kSalt));
        // The pair form neither sorts nor appends.
        QVector<QPair<QString, QString>> pairs { { QStringLiteral("b"), QStringLiteral("%1") },
            { QStringLiteral("a"), QStringLiteral("1") } };
        // Order b, a is kept and nothing is added at the end, so a caller of this form has to
        // supply any salt itself. The %1 value again guards against placeholder replacement.
        QCOMPARE(HttpClient::getSignKey(pairs), md5(QStringLiteral("b=%1&a=1")));

        // A list is signed with an empty value, while the 1025-byte string is left out together
        // with its key.
        QMap<QString, QVariant> params { { QStringLiteral("list"), QVariantList { 1, 2 } },
            { QStringLiteral("n"), 3 },
            { QStringLiteral("long"), QString(1025, QLatin1Char('y')) } };
        // Extra entries follow the sorted parameters in their given order and obey the same size
        // rule, so big is dropped. key is not reserved here: key=s is signed.
        QVector<std::tuple<QString, QVariant>> extra { std::make_tuple(QStringLiteral("key"),
                                                           QVariant(QStringLiteral("s"))),
            std::make_tuple(QStringLiteral("big"), QVariant(QString(2000, QLatin1Char('z')))) };
        QCOMPARE(HttpClient::filterOutArrayAndLongStringCalcSignKey(params, &extra),
            md5(QStringLiteral("list=&n=3&key=s")));
        // The extra list may be null, and then nothing is appended, neither salt nor secret.
        QCOMPARE(HttpClient::filterOutArrayAndLongStringCalcSignKey(params, nullptr),
            md5(QStringLiteral("list=&n=3")));
    }

    void keysCanBeReplacedAtRunTime()
    {
        // The new salt must take effect on the very next call, so it may not be cached.
        HttpClientHelper::setSigningSalt(QStringLiteral("otheral"));
        QCOMPARE(HttpClient::getSafeKey(5, 10), md5(QStringLiteral("105otheral")));
        // Setting an empty salt brings back the built-in one. The test checks its form, seven
        // lower-case letters, and that getSafeKey() uses the same value signingSalt() reports.
        HttpClientHelper::setSigningSalt(QString());
        const QString builtInSalt = HttpClientHelper::signingSalt();
        QVERIFY(QRegularExpression(QStringLiteral("^[a-z]{7}$")).match(builtInSalt).hasMatch());
        QCOMPARE(HttpClient::getSafeKey(5, 10), md5(QStringLiteral("105") + builtInSalt));

        HttpClientHelper::setDefaultAppSecret(QString());
        const QString builtInSecret = HttpClientHelper::getAppSecret();
        QVERIFY(QRegularExpression(QStringLiteral("^[a-z]{10}$")).match(builtInSecret).hasMatch());
        // A callback that returns an empty string does not blank the secret; the lookup falls
        // through to the default. A non-empty result, as below, takes precedence over it.
        HttpClientHelper::setGetAppSecretFunc([] { return QString(); });
        QCOMPARE(HttpClientHelper::getAppSecret(), builtInSecret);
        HttpClientHelper::setGetAppSecretFunc([] { return QStringLiteral("fromclient"); });
        QCOMPARE(HttpClientHelper::getAppSecret(), QStringLiteral("fromclient"));
        QUrlQuery query;
        // A pod without a time stamp signs timeStamp= with an empty value; the current time is not
        // filled in. The null request is allowed and just means no headers are written.
        auto pod = QSharedPointer<GenerateSignPod>::create(nullptr, &query);
        QCOMPARE(HttpClient::generateSign(pod), md5(QStringLiteral("timeStamp=&key=fromclient")));
    }

    void reservedKeys_data()
    {
        // The two flags are the expected answers for web and client signing of the same key. The
        // client set is the wider one: signKey and ignoreSign are reserved there but not for web.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("web");
        QTest::addColumn<bool>("client");
        QTest::newRow("timeStamp") << QStringLiteral("timeStamp") << true << true;
        QTest::newRow("key") << QStringLiteral("key") << true << true;
        QTest::newRow("signKey") << QStringLiteral("signKey") << false << true;
        QTest::newRow("ignoreSign") << QStringLiteral("ignoreSign") << false << true;
        // Matching is exact in letter case, so near matches such as timestamp and Key remain
        // ordinary parameters.
        QTest::newRow("timestamp lower case") << QStringLiteral("timestamp") << false << false;
        QTest::newRow("Key capitalised") << QStringLiteral("Key") << false << false;
        QTest::newRow("UID") << QStringLiteral("UID") << false << false;
    }

    void reservedKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, web);
        QFETCH(bool, client);
        QCOMPARE(HttpClientHelper::isNotAllowedQueryKey(key, true), web);
        QCOMPARE(HttpClientHelper::isNotAllowedQueryKey(key, false), client);
    }

    void podDescription()
    {
        // The description goes into log lines, so the secret must appear as three asterisks. The
        // sign s%1 must survive unchanged, and a null request leaves the url field blank.
        GenerateSignPod pod(nullptr, nullptr, nullptr, QStringLiteral("12"), 3, nullptr,
            QStringLiteral("s%1"), true, QStringLiteral("topsecret"));
        QCOMPARE(
            pod.toString(), QStringLiteral("url:,uid:3,timeStamp:12,isWeb:1,sign:s%1,secret:***"));
    }

    // A real POST signed the way the client signs it: the headers arrive,
    // the reserved keys are gone from the body, and no line of the log,
    // debug included, holds the secret or the salt.
    void signedPostOverTheWireLeaksNoSecret()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.setDefaultReply(NuvTest::HttpReply::json(R"({"data":1})"));
        // These values differ from the file's constants and from any other text in the request, so
        // finding one in a log line can only come from the signing settings.
        const QString secret = QStringLiteral("wirewirewi");
        const QString salt = QStringLiteral("pepperx");
        HttpClientHelper::setDefaultAppSecret(secret);
        HttpClientHelper::setSigningSalt(salt);
        HttpClientHelper::setGetIsLoginFunc([] { return true; });

        // The capture has to exist before signing starts, and at debug level, or the lines to be
        // searched would be missed.
        NuvTest::LogCapture capture("nuv", QtDebugMsg);
        QUrlQuery query;
        addParam(query, QStringLiteral("b"), QStringLiteral("2"));
        // signKey is itself a digest made with the salt. As a reserved key it must be gone from
        // both the signed text and the body.
        addParam(query, QStringLiteral("signKey"), HttpClient::getSignKey(quint64(8), qint64(42)));
        addParam(query, QStringLiteral("a"), QStringLiteral("x y"));
        QNetworkRequest request(m_server.url(QStringLiteral("/api/wire")));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
            QByteArrayLiteral("application/x-www-form-urlencoded"));
        auto pod = QSharedPointer<GenerateSignPod>::create(
            &request, &query, nullptr, QStringLiteral("42"), 8);
        const QString sign = HttpClient::generateSign(pod);
        QCOMPARE(sign, md5(QStringLiteral("a=x y&b=2&timeStamp=42&key=") + secret));

        NuvNetworkAccessManager manager;
        // The body is written from the query after signing removed the reserved keys. The reply is
        // declared after the manager so that it is destroyed first; the manager owns its replies
        // and would otherwise delete it before the pointer does.
        std::unique_ptr<QNetworkReply> reply(
            manager.post(request, query.toString(QUrl::FullyEncoded).toUtf8()));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const NuvTest::HttpRequestRecord r = m_server.lastRequest();
        QCOMPARE(r.header("X-NUV-TS"), QByteArray("42"));
        QCOMPARE(r.header("X-NUV-SIGN"), sign.toUtf8());
        QCOMPARE(r.header("X-NUV-UID"), QByteArray("8"));
        QCOMPARE(r.header("X-NUV-DEVICE-MAP"), NuvUtils::getDeviceMap().toUtf8());
        // The body keeps the order b, a and carries the encoded space, while the digest above used
        // sorted keys and decoded text.
        QCOMPARE(r.body, QByteArray("b=2&a=x%20y"));

        const QStringList lines = capture.texts();
        // Without this check the loop would pass on an empty log and prove nothing.
        QVERIFY(!lines.isEmpty());
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(secret), qPrintable(line));
            QVERIFY2(!line.contains(salt), qPrintable(line));
        }
        // This matches one whole log line. The description inside it has an empty sign field
        // because it shows the pod as passed in, and the calculated sign follows at the end.
        QVERIFY2(lines.contains(QStringLiteral("upgrade sign request:url:")
                     + m_server.url(QStringLiteral("/api/wire")).toString()
                     + QStringLiteral(",uid:8,timeStamp:42,isWeb:0,sign:,secret:*** sign:") + sign),
            qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // The same through the client's own POST, secrets from the callback and
    // the salt setter.
    void clientPostLeaksNoSecret()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.setDefaultReply(NuvTest::HttpReply::json(R"({"data":1})"));
        const QString secret = QStringLiteral("clientsecr");
        const QString salt = QStringLiteral("clsaltx");
        HttpClientHelper::setGetAppSecretFunc([secret] { return secret; });
        HttpClientHelper::setSigningSalt(salt);

        NuvTest::LogCapture capture("nuv", QtDebugMsg);
        bool completed = false;
        HttpClient client(m_server.url(QStringLiteral("/api/client")).toString());
        // key and signKey are reserved and must not reach the server; a is the one parameter left
        // to sign and send.
        client.param(QStringLiteral("a"), QStringLiteral("1"))
            .param(QStringLiteral("key"), QStringLiteral("mine"))
            .param(QStringLiteral("signKey"), HttpClient::getSignKey(quint64(3), qint64(4)))
            .timeStamp(4)
            .uid(3)
            .debug(true)
            .complete([&completed](QSharedPointer<ResponsePod>) { completed = true; });
        client.post();
        // Runs the event loop until the callback sets the flag, so the server's record is complete
        // before it is read.
        QTRY_VERIFY(completed);
        const NuvTest::HttpRequestRecord r = m_server.lastRequest();
        QCOMPARE(
            r.header("X-NUV-SIGN"), md5(QStringLiteral("a=1&timeStamp=4&key=") + secret).toUtf8());
        QCOMPARE(r.body, QByteArray("a=1"));
        // A uid of 3 is set, but no login callback is installed in this test, so the uid header is
        // not sent.
        QVERIFY(!r.hasHeader("X-NUV-UID"));
        const QStringList lines = capture.texts();
        QVERIFY(!lines.isEmpty());
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(secret), qPrintable(line));
            QVERIFY2(!line.contains(salt), qPrintable(line));
        }
    }

    // The preset sign and a pod's device map are the caller's texts: a line
    // break in one would end the signature header early and smuggle the
    // rest in as headers of the caller's choosing.
    void lineBreakInSignedHeaderIsNotSent_data()
    {
        // missing names the header that carries the line break and must therefore be dropped.
        QTest::addColumn<QString>("sign");
        QTest::addColumn<QString>("deviceMap");
        QTest::addColumn<QByteArray>("missing");
        const QString smuggled = QStringLiteral("X-Smuggled: 1");
        QTest::newRow("CR LF in the preset sign")
            << (QStringLiteral("abc\r\n") + smuggled) << QString() << QByteArray("X-NUV-SIGN");
        QTest::newRow("LF in the preset sign")
            << (QStringLiteral("abc\n") + smuggled) << QString() << QByteArray("X-NUV-SIGN");
        QTest::newRow("CR LF in the device map")
            << QStringLiteral("abc") << (QStringLiteral("m=1\r\n") + smuggled)
            << QByteArray("X-NUV-DEVICE-MAP");
    }

    void lineBreakInSignedHeaderIsNotSent()
    {
        QFETCH(QString, sign);
        QFETCH(QString, deviceMap);
        QFETCH(QByteArray, missing);
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.setDefaultReply(NuvTest::HttpReply::json(R"({"data":1})"));

        // Raised to warning level, so the debug and info lines of ordinary signing cannot satisfy
        // the check for the header's name.
        NuvTest::LogCapture capture("nuv.sign", QtWarningMsg);
        QNetworkRequest request(m_server.url(QStringLiteral("/api/preset")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
        auto pod = QSharedPointer<GenerateSignPod>::create(&request, nullptr, nullptr,
            QStringLiteral("5"), 0, nullptr, sign, false, QString(), deviceMap);
        HttpClient::generateSign(pod);
        // The header is left out whole, not cut at the line break, and the others are still set,
        // as the time stamp shows.
        QVERIFY(!request.hasRawHeader(missing));
        QCOMPARE(request.rawHeader("X-NUV-TS"), QByteArray("5"));
        QVERIFY(capture.contains(QString::fromLatin1(missing)));

        NuvNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.post(request, QByteArray("body")));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const NuvTest::HttpRequestRecord r = m_server.lastRequest();
        // The request still goes out. The record on the server proves that neither the extra
        // header nor a shortened form of the refused one was sent.
        QVERIFY(!r.hasHeader("X-Smuggled"));
        QVERIFY(!r.hasHeader(missing));
        QCOMPARE(r.body, QByteArray("body"));
    }

    void signedUrlSetLogsOnlyWhenItGrows()
    {
        NuvTest::LogCapture capture("nuv", QtDebugMsg);
        // Each call makes a fresh request, so a repeated URL can be recognised only through state
        // kept between calls, not through the request object.
        auto signUrl = [](const QString &url) {
            QNetworkRequest request { QUrl(url) };
            HttpClient::generateSign(QSharedPointer<GenerateSignPod>::create(&request));
        };
        // Counts anew over the captured lines on each call, so the numbers below are running
        // totals and not differences.
        auto hits = [&capture] {
            int n = 0;
            const QStringList lines = capture.texts();
            for (const QString &line : lines)
                n += line.startsWith(QLatin1String("upgrade sign hit ")) ? 1 : 0;
            return n;
        };
        // The set of signed URLs outlives a single call, so a random path makes sure that this URL
        // is not in it yet.
        const QString url = QStringLiteral("http://127.0.0.1:1/grow/")
            + QUuid::createUuid().toString(QUuid::WithoutBraces);
        signUrl(url);
        QCOMPARE(hits(), 1);
        signUrl(url);
        QCOMPARE(hits(), 1);
        // A different query string makes a different entry, so the count rises from 1 to 2.
        signUrl(url + QStringLiteral("?q=1"));
        QCOMPARE(hits(), 2);
    }

    // Worker threads sign at once; the set of signed URLs is shared.
    void signsFromSeveralThreads()
    {
        constexpr int kThreads = 8;
        // The threads spin on this flag until they have been started, so their signing overlaps.
        // Without it the first could be done before the last begins.
        std::atomic<bool> go { false };
        std::atomic<int> mismatches { 0 };
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value because the loop variable changes. The flag
            // and the counter are shared by reference and must live until the threads have been
            // waited for.
            threads.emplace_back(QThread::create([t, &go, &mismatches] {
                while (!go.load())
                    QThread::yieldCurrentThread();
                for (int i = 0; i < 200; ++i) {
                    QUrlQuery query;
                    addParam(query, QStringLiteral("i"), QString::number(i));
                    // i % 20 makes each thread use 20 URLs ten times over. With 8 threads that is
                    // 160 new entries in 1600 calls, so adding and finding entries both run at the
                    // same time.
                    QNetworkRequest request(
                        QUrl(QStringLiteral("http://127.0.0.1:1/t%1/%2").arg(t).arg(i % 20)));
                    const QString sign
                        = HttpClient::generateSign(QSharedPointer<GenerateSignPod>::create(
                            &request, &query, nullptr, QStringLiteral("1")));
                    // Failures are counted, not asserted here: QCOMPARE would merely leave this
                    // lambda, and the test slot would go on.
                    if (sign != md5(QStringLiteral("i=%1&timeStamp=1&key=").arg(i) + kSecret))
                        ++mismatches;
                }
            }));
            threads.back()->start();
        }
        // Silences the info lines before the threads are released, and the empty rule set after
        // the loop lifts this again.
        QLoggingCategory::setFilterRules(QStringLiteral("nuv.sign.info=false"));
        go = true;
        for (auto &thread : threads)
            QVERIFY(thread->wait(60000));
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(mismatches.load(), 0);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the generated .moc has to be included at
// the end, after the full class definition.
NUV_TEST_MAIN_CORE(TestSigning)
#include "tst_signing.moc"
