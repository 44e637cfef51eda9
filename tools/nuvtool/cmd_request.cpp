// SPDX-License-Identifier: MIT
//
// request, upload, fetch: one HttpClient exchange from the command line.
#include "nuvtool.h"

#include <HttpClient.h>
#include <ResponsePod.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkReply>
#include <QUrl>

using namespace NuvTool;

namespace {

// Runs the event loop until the client's complete callback has run.
// Returns the network error code: 0 for success, -1 for a failure before
// any request was sent (a file that cannot be opened), which the client
// reports from within the start call and without a complete callback.
int runUntilDone(
    HttpClient &client, const std::function<void()> &start, QSharedPointer<ResponsePod> *response)
{
    // Also the context object of the sigFailed connection below, which therefore ends with this
    // function.
    QEventLoop loop;
    // Stays 0 unless sigFailed delivers a network error or the fail callback runs while start() is
    // still on the stack.
    int code = 0;
    // True just while start() is running. The fail callback uses it to tell an immediate failure
    // from one that arrives later through the event loop.
    bool starting = true;
    bool finished = false;
    QObject::connect(
        &client, &HttpClient::sigFailed, &loop, [&code](const QString &, int c) { code = c; });
    // These callbacks hold references to locals of this function and the caller's `response`
    // pointer. The client must not begin another exchange after this returns, which is why each
    // command builds a client for a single exchange.
    client.success([response](QSharedPointer<ResponsePod> r) { *response = r; })
        .fail([&](QSharedPointer<ResponsePod> r) {
            *response = r;
            // No complete callback follows a failure at this stage, so `finished` has to be set
            // here; otherwise loop.exec() would wait with nothing left to end it.
            if (starting) {
                code = -1;
                finished = true;
            }
        })
        .complete([&](QSharedPointer<ResponsePod>) {
            // Both steps are needed. quit() has no effect on a loop that isn't running yet, so if
            // completion comes from within start(), the flag is what keeps exec() from being
            // entered.
            finished = true;
            loop.quit();
        });
    start();
    starting = false;
    if (!finished)
        loop.exec();
    return code;
}

bool validUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The value of a numeric option; false (with the reason) when it is no
// unsigned whole number.
bool numberOption(const QCommandLineParser &p, const QString &name, quint64 *value, QString *reason)
{
    // An absent option is no error and leaves *value as the caller initialised it. Callers that
    // must tell an absent option from a typed 0 ask isSet() themselves.
    if (!p.isSet(name))
        return true;
    bool ok = false;
    *value = p.value(name).toULongLong(&ok);
    // toULongLong() refuses signs such as in "-1", stray letters and numbers beyond 64 bits, and
    // all of them end up with this message.
    if (!ok)
        *reason = QStringLiteral("--") + name + QStringLiteral(": not a number: ") + p.value(name);
    return ok;
}

// An option that may be given once only.
bool once(const QCommandLineParser &p, const QString &name, QString *reason)
{
    // An absent option passes too; whether it is required is for the caller to decide.
    if (p.values(name).size() <= 1)
        return true;
    *reason = QStringLiteral("--") + name + QStringLiteral(" given twice");
    return false;
}

// Prints the record whether the exchange succeeded or failed. A negative `code` comes from
// runUntilDone() and means no request was sent.
void printResponse(const QSharedPointer<ResponsePod> &r, int code)
{
    QTextStream &o = out();
    if (!r) {
        o << "no response record\n";
        return;
    }
    o << "url:           " << r->url.toString() << "\n";
    o << "status:        " << r->statusCode << "\n";
    // A negative code takes the place of the record's own error number, and the error text is
    // added in that case even if the record's number is 0.
    o << "network error: " << (code < 0 ? code : r->error);
    if (r->error != 0 || code < 0)
        o << " (" << r->errorString << ")";
    o << "\n";
    o << "envelope:      " << r->content.toString() << "\n";
    // Bytes that aren't valid UTF-8 appear as replacement characters, so this is a view of the
    // body and not an exact copy.
    o << "body:          " << QString::fromUtf8(r->body) << "\n";
    o.flush();
}

// None of the options has a default value, so isSet() and values() in runRequest() reflect exactly
// what the user typed.
void requestOptions(QCommandLineParser &p)
{
    p.addOption({ QStringLiteral("param"), QStringLiteral("A parameter (repeatable)."),
        QStringLiteral("k=v") });
    p.addOption({ QStringLiteral("header"), QStringLiteral("A header (repeatable)."),
        QStringLiteral("k:v") });
    p.addOption({ QStringLiteral("json"), QStringLiteral("JSON body of a POST or PUT."),
        QStringLiteral("TEXT") });
    p.addOption({ QStringLiteral("timeout"), QStringLiteral("Abort after MS milliseconds."),
        QStringLiteral("MS") });
    p.addOption({ QStringLiteral("uid"), QStringLiteral("User id of the signature."),
        QStringLiteral("N") });
    p.addOption({ QStringLiteral("ts"), QStringLiteral("Time stamp of the signature."),
        QStringLiteral("N") });
    p.addPositionalArgument(QStringLiteral("method"), QStringLiteral("GET, POST, PUT or DELETE"));
    p.addPositionalArgument(QStringLiteral("url"), QStringLiteral("an http or https URL"));
}

// Checks all arguments while building the client and starts the exchange last, so a usage error at
// any point leaves without sending anything.
int runRequest(const QCommandLineParser &p)
{
    const Command &self = *findCommand(QStringLiteral("request"));
    QString reason;
    quint64 timeout = 0, uid = 0, ts = 0;
    // The chain stops at the first check that fails, so `reason` holds the message of that one.
    // Repeats are looked for first, because value() would quietly take the last of several.
    if (!once(p, QStringLiteral("json"), &reason) || !once(p, QStringLiteral("timeout"), &reason)
        || !once(p, QStringLiteral("uid"), &reason) || !once(p, QStringLiteral("ts"), &reason)
        || !numberOption(p, QStringLiteral("timeout"), &timeout, &reason)
        || !numberOption(p, QStringLiteral("uid"), &uid, &reason)
        || !numberOption(p, QStringLiteral("ts"), &ts, &reason))
        return usageError(self, reason);
    const bool hasTimeout = p.isSet(QStringLiteral("timeout"));
    // Tests isSet() because `timeout` is also 0 when the option is absent. The upper limit, one
    // hour, makes the later cast to int lossless.
    if (hasTimeout && (timeout == 0 || timeout > 3600000))
        return usageError(self, QStringLiteral("--timeout must be 1..3600000 ms"));
    // Exactly two arguments are required here, before at(0) and at(1) are read below.
    if (const int bad = checkArgumentCount(self, p, 2, 2))
        return bad;
    const QStringList args = p.positionalArguments();
    // Upper case makes "get" and "GET" equal; the error message below still quotes the word as it
    // was typed.
    const QString method = args.at(0).toUpper();
    static const QStringList methods { QStringLiteral("GET"), QStringLiteral("POST"),
        QStringLiteral("PUT"), QStringLiteral("DELETE") };
    if (!methods.contains(method))
        return usageError(self, QStringLiteral("unknown method: ") + args.at(0));
    if (!validUrl(args.at(1)))
        return usageError(self, QStringLiteral("not an http(s) URL: ") + args.at(1));
    const QStringList params = p.values(QStringLiteral("param"));
    const QStringList headers = p.values(QStringLiteral("header"));
    const QStringList json = p.values(QStringLiteral("json"));
    const bool hasUid = p.isSet(QStringLiteral("uid"));
    const bool hasTs = p.isSet(QStringLiteral("ts"));

    HttpClient client(args.at(1));
    // Inside this loop `p` is the parameter text and hides the parser of the same name.
    for (const QString &p : params) {
        // Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c", and "a="
        // gives an empty value. Index 0 is an empty key and -1 a missing sign; both are refused.
        const int eq = p.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return usageError(self, QStringLiteral("--param wants key=value: ") + p);
        client.param(p.left(eq), p.mid(eq + 1));
    }
    for (const QString &h : headers) {
        const int colon = h.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            return usageError(self, QStringLiteral("--header wants name:value: ") + h);
        client.header(h.left(colon).trimmed(), h.mid(colon + 1).trimmed());
    }
    // Tests the list and not the text, so an explicitly empty --json still reaches the client.
    if (!json.isEmpty())
        client.json(json.first());
    if (hasTimeout)
        client.timeout(int(timeout));
    // Calls uid() just when the option was typed, so --uid 0 is passed on while leaving it out
    // keeps the client's own setting. The time stamp below works the same way.
    if (hasUid)
        client.uid(uid);
    if (hasTs)
        client.timeStamp(ts);

    QSharedPointer<ResponsePod> response;
    const int code = runUntilDone(
        client,
        [&] {
            // The last branch can only be DELETE, as the method was checked against the list
            // above. A method added there needs a branch here too, or it would be sent as a
            // DELETE.
            if (method == QLatin1String("GET"))
                client.get();
            else if (method == QLatin1String("POST"))
                client.post();
            else if (method == QLatin1String("PUT"))
                client.put();
            else
                client.remove();
        },
        &response);
    printResponse(response, code);
    // The exit status follows the network result alone. An error number inside the reply's
    // envelope is printed but doesn't change it.
    return code == 0 ? 0 : 1;
}

// The first argument is the URL, and everything after it is a file to send in one exchange. The
// URL is checked before a client is built.
int runUpload(const QCommandLineParser &p)
{
    const Command &self = *findCommand(QStringLiteral("upload"));
    if (const int bad = checkArgumentCount(self, p, 2))
        return bad;
    const QStringList args = p.positionalArguments();
    if (!validUrl(args.at(0)))
        return usageError(self, QStringLiteral("not an http(s) URL: ") + args.at(0));
    HttpClient client(args.at(0));
    QSharedPointer<ResponsePod> response;
    const QStringList files = args.mid(1);
    const int code = runUntilDone(
        client, [&] { client.upload(files); }, &response);
    // The sign of the code picks the message: 0 is success, a negative value a failure before
    // sending, explained by the record's text, and a positive one a network error shown by number.
    if (code == 0) {
        out() << "uploaded " << files.size() << (files.size() == 1 ? " file" : " files") << "\n";
    } else if (code < 0) {
        // The record pointer is tested before it is dereferenced, so without a record the message
        // just has no reason.
        err() << "nuvtool upload: " << (response ? response->errorString : QString()) << Qt::endl;
    } else {
        err() << "nuvtool upload: network error " << code << Qt::endl;
    }
    out().flush();
    return code == 0 ? 0 : 1;
}

int runFetch(const QCommandLineParser &p)
{
    const Command &self = *findCommand(QStringLiteral("fetch"));
    const QStringList outs = p.values(QStringLiteral("out"));
    // One comparison covers both a missing --out and a repeated one, so first() below has exactly
    // one entry to take.
    if (outs.size() != 1)
        return usageError(self, QStringLiteral("--out FILE is needed once"));
    if (const int bad = checkArgumentCount(self, p, 1, 1))
        return bad;
    const QStringList args = p.positionalArguments();
    if (!validUrl(args.at(0)))
        return usageError(self, QStringLiteral("not an http(s) URL: ") + args.at(0));
    HttpClient client(args.at(0));
    QSharedPointer<ResponsePod> response;
    const QString path = outs.first();
    const int code = runUntilDone(
        client, [&] { client.download(path); }, &response);
    if (code == 0) {
        // The size is read from the file on disk once the exchange has ended; it isn't a count
        // kept during the transfer.
        out() << "saved " << QFileInfo(path).size() << " bytes to " << path << "\n";
    } else if (code < 0) {
        err() << "nuvtool fetch: " << (response ? response->errorString : QString()) << ": " << path
              << Qt::endl;
    } else {
        err() << "nuvtool fetch: network error " << code << Qt::endl;
    }
    out().flush();
    return code == 0 ? 0 : 1;
}

void tour()
{
    // Building a request touches no network until it is started.
    HttpClient client(QStringLiteral("https://api.example.invalid/v1/ping"));
    // The value contains a space and an ampersand, characters that have to be escaped in a query
    // string.
    client.param(QStringLiteral("q"), QStringLiteral("a b&c"))
        .header(QStringLiteral("X-Trace"), 7)
        .paramSignKeyOnly(5, 10, QStringLiteral("uid"));
    out() << "a configured client: " << client.toString(true) << "\n";
    out() << "header name of ContentTypeHeader: "
          << QString::fromUtf8(HttpClient::headerName(QNetworkRequest::ContentTypeHeader)) << "\n";
    out()
        << "try: nuvtool request GET <url> --param k=v   (prints status, error, envelope, body)\n";
}

Command makeRequest()
{
    Command c;
    c.name = QStringLiteral("request");
    c.usage = QStringLiteral("request METHOD URL [--param k=v]... [--json TEXT] [--header k:v]... "
                             "[--timeout MS] [--uid N] [--ts N]");
    c.summary = QStringLiteral(
        "send one GET, POST (signed), PUT or DELETE and print the response record");
    c.options = requestOptions;
    c.exec = runRequest;
    // Of the three commands here, request alone sets a tour; upload and fetch need a server or a
    // file and leave it unset.
    c.tour = tour;
    c.tourOrder = 40;
    return c;
}

Command makeUpload()
{
    Command c;
    c.name = QStringLiteral("upload");
    c.usage = QStringLiteral("upload URL FILE...");
    c.summary = QStringLiteral("multipart form upload of files (field file, or files for several)");
    c.options = [](QCommandLineParser &p) {
        p.addPositionalArgument(QStringLiteral("url"), QStringLiteral("an http or https URL"));
        p.addPositionalArgument(QStringLiteral("files"), QStringLiteral("the files to send"),
            QStringLiteral("FILE..."));
    };
    c.exec = runUpload;
    return c;
}

Command makeFetch()
{
    Command c;
    c.name = QStringLiteral("fetch");
    c.usage = QStringLiteral("fetch URL --out FILE");
    c.summary = QStringLiteral("download a URL into a file with HttpClient");
    c.options = [](QCommandLineParser &p) {
        p.addOption({ QStringLiteral("out"), QStringLiteral("The file to write."),
            QStringLiteral("FILE") });
        p.addPositionalArgument(QStringLiteral("url"), QStringLiteral("an http or https URL"));
    };
    c.exec = runFetch;
    return c;
}

// Each registered name must match the one its run function passes to findCommand(), since that
// result is dereferenced unchecked.
const Registrar regRequest(makeRequest());
const Registrar regUpload(makeUpload());
const Registrar regFetch(makeFetch());

} // namespace
