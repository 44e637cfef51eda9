// SPDX-License-Identifier: MIT
//
// nuvtool sign: what header signing does to one form POST.
#include "nuvtool.h"

#include <GenerateSignPod.h>
#include <HttpClient.h>
#include <HttpClientHelper.h>

#include <QCryptographicHash>
#include <QMap>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

using namespace NuvTool;

namespace {

const char kUsage[] = "sign [--ts N] [--uid N] [--web] [--login] [KEY=VALUE ...]";

// Parameters are kept in a list and not a map, so their order and any repeated keys reach the
// signing as typed. The time stamp stays text for the same reason: leading zeros survive.
struct SignJob {
    QList<QPair<QString, QString>> params;
    QString timeStamp = QStringLiteral("0");
    quint64 uid = 0;
    bool web = false;
    bool login = false;
};

// The text under the digest, rebuilt from what signing kept, with the
// secret replaced by "***". Checked against the library's digest below, so
// the two cannot drift apart unnoticed.
QString signedText(const QUrlQuery &kept, const QString &timeStamp, const QString &secret)
{
    // QMap sorts by key, and a repeated key keeps its last value. With b=2 and a=1 kept, time
    // stamp 5 and the mask as secret, the result is "a=1&b=2&timeStamp=5&key=***".
    QMap<QString, QString> map;
    // Undoes the percent encoding printSign() applied, because the text is built from plain
    // values.
    const auto items = kept.queryItems(QUrl::FullyDecoded);
    for (const auto &item : items)
        map[item.first] = item.second;
    // Set after the loop, so it replaces a parameter of the same name that is still in the query.
    map[QStringLiteral("timeStamp")] = timeStamp;
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // A value longer than 1024 UTF-8 bytes drops its whole pair; one of exactly 1024 stays.
        if (it.value().toUtf8().size() <= 1024)
            parts << it.key() + QLatin1Char('=') + it.value();
    }
    // The secret is appended after the sorted pairs, whatever the other keys are, so it must not
    // go through the map.
    if (secret.toUtf8().size() <= 1024)
        parts << QStringLiteral("key=") + secret;
    return parts.join(QLatin1Char('&'));
}

void printSign(const SignJob &job)
{
    QTextStream &o = out();
    // The login state is a callback shared by the whole process, so it is cleared again at the
    // end. The flag is captured by value and doesn't depend on the job's lifetime.
    HttpClientHelper::setGetIsLoginFunc([login = job.login] { return login; });

    QUrlQuery query;
    // Encoding first keeps characters such as '&', '=' and '%' in a value from being read as query
    // syntax: "a b" becomes "a%20b". The result is plain ASCII, so fromLatin1() loses nothing.
    for (const auto &p : job.params)
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(p.first)),
            QString::fromLatin1(QUrl::toPercentEncoding(p.second)));
    QNetworkRequest request(QUrl(QStringLiteral("https://api.invalid/sign")));
    // The pod gets the addresses of two locals, and signing changes both: it removes reserved
    // items from the query and sets headers on the request. What is printed below must be read
    // after generateSign().
    auto pod = QSharedPointer<GenerateSignPod>::create(
        &request, &query, nullptr, job.timeStamp, job.uid);
    pod->setIsWeb(job.web);
    const QString sign = HttpClient::generateSign(pod);

    // Signing takes out the first item of each reserved key.
    QStringList removed;
    // Remembers which reserved keys are already listed. If signKey is given twice, just the first
    // is reported, as the second stays in the query.
    QSet<QString> seen;
    for (const auto &p : job.params) {
        if (HttpClientHelper::isNotAllowedQueryKey(p.first, job.web) && !seen.contains(p.first)) {
            seen.insert(p.first);
            removed << p.first + QLatin1Char('=') + p.second;
        }
    }

    const QString secret = HttpClientHelper::getAppSecret();
    // The text with the real secret goes into the hash and isn't printed; the line shown to the
    // user is built a second time with the mask.
    const QString text = signedText(query, job.timeStamp, secret);
    // toHex() gives lower-case digits and the comparison is exact. A mismatch adds a remark to the
    // output but leaves the exit status alone.
    const bool agrees
        = QString::fromLatin1(
              QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex())
        == sign;
    const QString shown = signedText(query, job.timeStamp, QStringLiteral("***"));

    o << "signing:   " << (job.web ? "web" : "client") << ", time stamp " << job.timeStamp
      << ", uid " << job.uid << (job.login ? ", signed in" : ", not signed in") << "\n";
    o << "digest of: " << shown << (agrees ? "" : "   (differs from the library's text)") << "\n";
    o << "X-NUV-SIGN digest: " << sign << "\n";
    o << "removed:   "
      << (removed.isEmpty() ? QStringLiteral("(none)") : removed.join(QStringLiteral(", ")))
      << "\n";
    o << "body:      " << query.toString(QUrl::FullyEncoded) << "\n";
    o << "headers:\n";
    const QList<QByteArray> names = request.rawHeaderList();
    for (const QByteArray &name : names)
        o << "  " << name << ": " << request.rawHeader(name) << "\n";
    o.flush();
    HttpClientHelper::setGetIsLoginFunc({});
}

int run(const QCommandLineParser &parser)
{
    const Command &self = *findCommand(QStringLiteral("sign"));
    SignJob job;
    if (parser.isSet(QStringLiteral("ts"))) {
        bool ok = false;
        job.timeStamp = parser.value(QStringLiteral("ts"));
        // The number itself is thrown away; the call just proves that the text is a whole number.
        // Negative ones pass.
        job.timeStamp.toLongLong(&ok);
        if (!ok)
            return usageError(self, QStringLiteral("--ts takes a whole number"));
    }
    if (parser.isSet(QStringLiteral("uid"))) {
        bool ok = false;
        job.uid = parser.value(QStringLiteral("uid")).toULongLong(&ok);
        if (!ok)
            return usageError(self, QStringLiteral("--uid takes an unsigned whole number"));
    }
    job.web = parser.isSet(QStringLiteral("web"));
    job.login = parser.isSet(QStringLiteral("login"));
    const QStringList words = parser.positionalArguments();
    for (const QString &word : words) {
        const int eq = word.indexOf(QLatin1Char('='));
        // Requires a key of at least one character before the first '='. "a=b=c" is key "a" with
        // value "b=c", and "a=" has an empty value.
        if (eq <= 0)
            return usageError(self, QStringLiteral("not KEY=VALUE: ") + word);
        job.params << qMakePair(word.left(eq), word.mid(eq + 1));
    }
    printSign(job);
    return 0;
}

void tour()
{
    SignJob job;
    // b comes before a to show the sorting, and the timeStamp parameter differs from the job's own
    // time stamp, which is the one that ends up in the signed text.
    job.params = { { QStringLiteral("b"), QStringLiteral("2") },
        { QStringLiteral("a"), QStringLiteral("1") },
        { QStringLiteral("signKey"), QStringLiteral("x") },
        { QStringLiteral("timeStamp"), QStringLiteral("5") } };
    job.timeStamp = QStringLiteral("1700000000");
    job.uid = 8;
    job.login = true;
    printSign(job);
}

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("sign");
    c.usage = QString::fromLatin1(kUsage);
    c.summary
        = QStringLiteral("sign a form POST: digest (secret masked), headers, removed parameters");
    c.options = [](QCommandLineParser &p) {
        p.addOption({ QStringLiteral("ts"), QStringLiteral("The time stamp (default: 0)."),
            QStringLiteral("N") });
        p.addOption({ QStringLiteral("uid"), QStringLiteral("The user id (default: 0)."),
            QStringLiteral("N") });
        p.addOption({ QStringLiteral("web"), QStringLiteral("Sign as the web pages do.") });
        p.addOption({ QStringLiteral("login"), QStringLiteral("Sign as a signed-in user.") });
        p.addPositionalArgument(QStringLiteral("params"),
            QStringLiteral("the form's parameters, in order"), QStringLiteral("[KEY=VALUE ...]"));
    };
    c.exec = run;
    c.tour = tour;
    c.tourOrder = 40;
    return c;
}

const Registrar reg(makeCommand());

} // namespace
