// SPDX-License-Identifier: MIT
//
// request, upload, fetch: one HttpClient exchange from the command line.
#include "nuvtool.h"

#include <HttpClient.h>
#include <ResponsePod.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QUrl>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

using namespace NuvTool;

namespace {

// Runs the event loop until the client's complete callback has run.
// Returns the network error code: 0 for success, -1 for a failure before
// any request was sent (a file that cannot be opened), which the client
// reports from within the start call and without a complete callback.
int runUntilDone(
    HttpClient &client, const std::function<void()> &start, QSharedPointer<ResponsePod> *response)
{
    // The callbacks below hold references to these locals, so the client must deliver nothing more
    // once this function has returned.
    QEventLoop loop;
    int code = 0;
    bool starting = true;
    bool finished = false;
    QObject::connect(
        &client, &HttpClient::sigFailed, &loop, [&code](const QString &, int c) { code = c; });
    client.success([response](QSharedPointer<ResponsePod> r) { *response = r; })
        .fail([&](QSharedPointer<ResponsePod> r) {
            *response = r;
            // True only while start() is on the stack. A failure in that time gets no complete
            // callback, so it has to mark the exchange as finished itself; a later one leaves that
            // to complete and keeps the code from sigFailed.
            if (starting) {
                code = -1;
                finished = true;
            }
        })
        .complete([&](QSharedPointer<ResponsePod>) {
            // The flag is needed beside quit(): if complete runs inside start(), the loop is not
            // running yet and quit() has no effect. Without the flag, exec() would then wait for a
            // callback that has already come.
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
    // Strict mode refuses characters a URL may not hold, such as a bare space. QUrl lowers the
    // scheme, so one typed in capitals passes too, while a URL with an empty host does not.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The value of a numeric option; false (with the reason) when it is no
// unsigned whole number.
bool numberOption(const QCommandLineParser &p, const QString &name, quint64 *value, QString *reason)
{
    // An absent option is no error and leaves *value alone, which is how the defaults in
    // RequestSpec survive.
    if (!p.isSet(name))
        return true;
    bool ok = false;
    *value = p.value(name).toULongLong(&ok);
    if (!ok)
        *reason = QStringLiteral("--") + name + QStringLiteral(": not a number: ") + p.value(name);
    return ok;
}

// An option that may be given once only.
bool once(const QCommandLineParser &p, const QString &name, QString *reason)
{
    // The parser's value() returns the last of several, so without this test an earlier one would
    // be dropped silently.
    if (p.values(name).size() <= 1)
        return true;
    *reason = QStringLiteral("--") + name + QStringLiteral(" given twice");
    return false;
}

void printResponse(const QSharedPointer<ResponsePod> &r, int code)
{
    QTextStream &o = out();
    // The pointer stays null when neither the success nor the fail callback ran.
    if (!r) {
        o << "no response record\n";
        return;
    }
    o << "url:           " << r->url.toString() << "\n";
    o << "status:        " << r->statusCode << "\n";
    // A negative code comes from runUntilDone and stands for a request that was never sent, so it
    // is shown in place of the record's own error number.
    o << "network error: " << (code < 0 ? code : r->error);
    if (r->error != 0 || code < 0)
        o << " (" << r->errorString << ")";
    o << "\n";
    o << "envelope:      " << r->content.toString() << "\n";
    // The body is shown as UTF-8 text; bytes that are not valid UTF-8 come out as replacement
    // characters, so this is no exact copy of binary data.
    o << "body:          " << QString::fromUtf8(r->body) << "\n";
    o.flush();
}

// The parser takes any text as a value, so the ranges and forms are checked in readRequestSpec. No
// option is given a default here: those are the initial values of RequestSpec.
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
    p.addOption({ QStringLiteral("repeat"),
        QStringLiteral("Send the request N times in a row and print the median time per request "
                       "(default 1)."),
        QStringLiteral("N") });
    p.addOption({ QStringLiteral("reuse"),
        QStringLiteral("Keep the connection between the requests (HttpClient::"
                       "setReuseConnections).") });
    p.addPositionalArgument(QStringLiteral("method"), QStringLiteral("GET, POST, PUT or DELETE"));
    p.addPositionalArgument(QStringLiteral("url"), QStringLiteral("an http or https URL"));
}

// What the options of a request ask for, checked.
struct RequestSpec {
    // In capitals, whatever the case on the command line; sendOnce compares it exactly.
    QString method;
    QString url;
    QStringList params;
    QStringList headers;
    // At most one entry. Being a list, it tells an absent --json (no entry) from an empty one (one
    // empty entry), which is still passed to the client.
    QStringList json;
    bool hasTimeout = false;
    quint64 timeout = 0;
    // Kept apart from the number because 0 is a value the user may give for the uid and the time
    // stamp.
    bool hasUid = false;
    quint64 uid = 0;
    bool hasTs = false;
    quint64 ts = 0;
    quint64 repeat = 1;
};

// Reads and checks the options; an empty text when they are usable.
QString readRequestSpec(const QCommandLineParser &p, RequestSpec *spec)
{
    QString reason;
    // param and header are left out because they may be repeated.
    for (const char *name : { "json", "timeout", "uid", "ts", "repeat" }) {
        if (!once(p, QLatin1String(name), &reason))
            return reason;
    }
    // The chain stops at the first bad number, so reason describes that one.
    if (!numberOption(p, QStringLiteral("timeout"), &spec->timeout, &reason)
        || !numberOption(p, QStringLiteral("uid"), &spec->uid, &reason)
        || !numberOption(p, QStringLiteral("ts"), &spec->ts, &reason)
        || !numberOption(p, QStringLiteral("repeat"), &spec->repeat, &reason))
        return reason;
    spec->hasTimeout = p.isSet(QStringLiteral("timeout"));
    // The upper bound also keeps the value within an int, to which configure() casts it.
    if (spec->hasTimeout && (spec->timeout == 0 || spec->timeout > 3600000))
        return QStringLiteral("--timeout must be 1..3600000 ms");
    if (spec->repeat == 0 || spec->repeat > 100000)
        return QStringLiteral("--repeat must be 1..100000");
    // at(0) and at(1) need exactly two arguments; runRequest checks the count before it calls
    // this.
    const QStringList args = p.positionalArguments();
    spec->method = args.at(0).toUpper();
    static const QStringList methods { QStringLiteral("GET"), QStringLiteral("POST"),
        QStringLiteral("PUT"), QStringLiteral("DELETE") };
    if (!methods.contains(spec->method))
        return QStringLiteral("unknown method: ") + args.at(0);
    spec->url = args.at(1);
    if (!validUrl(spec->url))
        return QStringLiteral("not an http(s) URL: ") + spec->url;
    spec->params = p.values(QStringLiteral("param"));
    for (const QString &param : qAsConst(spec->params)) {
        // Refuses a missing '=' (-1) and an empty key (0). An empty value is fine: "k=" passes.
        if (param.indexOf(QLatin1Char('=')) <= 0)
            return QStringLiteral("--param wants key=value: ") + param;
    }
    spec->headers = p.values(QStringLiteral("header"));
    for (const QString &h : qAsConst(spec->headers)) {
        if (h.indexOf(QLatin1Char(':')) <= 0)
            return QStringLiteral("--header wants name:value: ") + h;
    }
    spec->json = p.values(QStringLiteral("json"));
    spec->hasUid = p.isSet(QStringLiteral("uid"));
    spec->hasTs = p.isSet(QStringLiteral("ts"));
    return QString();
}

// Relies on the checks of readRequestSpec: each parameter and header has its separator after at
// least one character, so the index is never -1 here.
void configure(HttpClient &client, const RequestSpec &spec)
{
    for (const QString &param : spec.params) {
        // Split at the first '=', so "q=a=b" becomes key "q" and value "a=b". Spaces are kept,
        // unlike in headers.
        const int eq = param.indexOf(QLatin1Char('='));
        client.param(param.left(eq), param.mid(eq + 1));
    }
    for (const QString &h : spec.headers) {
        // Only the first colon separates: "X-Time: 10:30" gives the name "X-Time" and the value
        // "10:30", trimmed of the space between them.
        const int colon = h.indexOf(QLatin1Char(':'));
        client.header(h.left(colon).trimmed(), h.mid(colon + 1).trimmed());
    }
    if (!spec.json.isEmpty())
        client.json(spec.json.first());
    if (spec.hasTimeout)
        client.timeout(int(spec.timeout));
    if (spec.hasUid)
        client.uid(spec.uid);
    if (spec.hasTs)
        client.timeStamp(spec.ts);
}

// One request as a caller of the library makes it: a client of its own.
int sendOnce(const RequestSpec &spec, QSharedPointer<ResponsePod> *response)
{
    // A new client for each call also means that the callbacks set by runUntilDone go away with it
    // and never meet a second request.
    HttpClient client(spec.url);
    configure(client, spec);
    return runUntilDone(
        client,
        [&] {
            // The last branch can only be DELETE, since readRequestSpec lets no other method
            // through.
            if (spec.method == QLatin1String("GET"))
                client.get();
            else if (spec.method == QLatin1String("POST"))
                client.post();
            else if (spec.method == QLatin1String("PUT"))
                client.put();
            else
                client.remove();
        },
        response);
}

// Takes a copy, so sorting leaves the caller's order alone. It needs at least one value. With 4,
// 1, 3, 2 the middle pair is 2 and 3 and the result 2.5; with an odd count it is the middle value
// itself.
double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

int runRequest(const QCommandLineParser &p)
{
    const Command &self = *findCommand(QStringLiteral("request"));
    if (const int bad = checkArgumentCount(self, p, 2, 2))
        return bad;
    RequestSpec spec;
    const QString reason = readRequestSpec(p, &spec);
    if (!reason.isEmpty())
        return usageError(self, reason);
    // A static setting rather than one of a client, so it is made before the first client exists;
    // without --reuse it is switched off explicitly.
    HttpClient::setReuseConnections(p.isSet(QStringLiteral("reuse")));

    QSharedPointer<ResponsePod> response;
    QVector<double> times;
    int code = 0;
    // Stops at the first failure: its record is the one worth reading.
    for (quint64 i = 0; i < spec.repeat && code == 0; ++i) {
        QElapsedTimer clock;
        clock.start();
        // The time taken covers the whole call: building and configuring the client, the exchange
        // and the client's destruction.
        code = sendOnce(spec, &response);
        times << clock.nsecsElapsed() / 1e6;
    }
    // Each round overwrites response, so this prints the last request sent.
    printResponse(response, code);
    if (spec.repeat > 1) {
        // A failed request is timed and counted too: if the third of ten fails, this says "3 of
        // 10" and the median is over three times.
        out() << "requests:      " << times.size() << " of " << spec.repeat << ", median "
              << QString::number(median(times), 'f', 2) << " ms per request"
              << (HttpClient::reuseConnections() ? " (connections reused)" : "") << "\n";
        out().flush();
    }
    return code == 0 ? 0 : 1;
}

int runUpload(const QCommandLineParser &p)
{
    const Command &self = *findCommand(QStringLiteral("upload"));
    // No upper count is passed, as any number of files may follow the URL.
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
    if (code == 0) {
        out() << "uploaded " << files.size() << (files.size() == 1 ? " file" : " files") << "\n";
    } else if (code < 0) {
        // Nothing was sent, so the reason is in the record and not in a network error code.
        err() << "nuvtool upload: " << (response ? response->errorString : QString()) << Qt::endl;
    } else {
        err() << "nuvtool upload: network error " << code << Qt::endl;
    }
    out().flush();
    return code == 0 ? 0 : 1;
}

// What the manager saw of the reply of a download, whose callbacks get no
// record of it.
struct ReplyFacts {
    // Stays 0 when no HTTP answer arrived, which fetchFailure takes as no server error.
    int status = 0;
    QString reason;
    QString errorText;
};

void watchReplies(QNetworkAccessManager *manager, ReplyFacts *facts)
{
    if (!manager)
        return;
    // The connection lives as long as the manager, so facts must stay valid while a reply can
    // still finish. If several replies finish, the last one's figures remain.
    QObject::connect(
        manager, &QNetworkAccessManager::finished, manager, [facts](QNetworkReply *reply) {
            facts->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            facts->reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            facts->errorText = reply->errorString();
        });
}

// Why a file cannot be written at @p path, in the system's words.
QString fileReason(const QString &path)
{
    // Looks at the path after the failure, from the most specific cause to the least. A relative
    // path is taken from the current folder. When none of the tests applies the result is empty
    // and runFetch prints no reason.
    const QFileInfo info(path);
    int error = 0;
    if (info.isDir())
        error = EISDIR;
    else if (!info.dir().exists())
        error = ENOENT;
    else if (::access(QFile::encodeName(info.absolutePath()).constData(), W_OK) != 0)
        error = errno;
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QString();
}

// The failure line: the HTTP status and reason when the server answered
// with an error, Qt's text for a network failure, then the library's code.
QString fetchFailure(const ReplyFacts &facts, int code, const QSharedPointer<ResponsePod> &r)
{
    // The order matters: an HTTP error is named by its status even if the record has a text as
    // well. Status 404 with the reason "Not Found" and code 203 gives "HTTP 404 Not Found (code
    // 203)".
    QString text;
    if (facts.status >= 400) {
        text = QStringLiteral("HTTP %1").arg(facts.status);
        if (!facts.reason.isEmpty())
            text += QLatin1Char(' ') + facts.reason;
    } else if (r && !r->errorString.isEmpty()) {
        text = r->errorString; // the library's own failure (writing the file)
    } else if (!facts.errorText.isEmpty()) {
        text = facts.errorText;
    } else {
        text = QStringLiteral("network error");
    }
    return text + QStringLiteral(" (code %1)").arg(code);
}

int runFetch(const QCommandLineParser &p)
{
    const Command &self = *findCommand(QStringLiteral("fetch"));
    const QStringList outs = p.values(QStringLiteral("out"));
    // Covers both a missing --out and a repeated one.
    if (outs.size() != 1)
        return usageError(self, QStringLiteral("--out FILE is needed once"));
    if (const int bad = checkArgumentCount(self, p, 1, 1))
        return bad;
    const QStringList args = p.positionalArguments();
    if (!validUrl(args.at(0)))
        return usageError(self, QStringLiteral("not an http(s) URL: ") + args.at(0));
    HttpClient client(args.at(0));
    ReplyFacts facts;
    // Connected before the download starts, so that its finished signal cannot be missed.
    watchReplies(client.getManager(), &facts);
    QSharedPointer<ResponsePod> response;
    const QString path = outs.first();
    const int code = runUntilDone(
        client, [&] { client.download(path); }, &response);
    if (code == 0) {
        // The size is read from the file on disk, not from the response.
        out() << "saved " << QFileInfo(path).size() << " bytes to " << path << "\n";
    } else if (code < 0) {
        const QString reason = fileReason(path);
        err() << "nuvtool fetch: " << (response ? response->errorString : QString()) << ": " << path
              << (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason) << Qt::endl;
    } else {
        err() << "nuvtool fetch: " << fetchFailure(facts, code, response) << Qt::endl;
    }
    out().flush();
    return code == 0 ? 0 : 1;
}

void tour()
{
    // Building a request touches no network until it is started.
    HttpClient client(QStringLiteral("https://api.example.invalid/v1/ping"));
    // The value holds a space and an ampersand, which a query string has to escape.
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
    // Must stay equal to the name runRequest passes to findCommand, whose result it dereferences;
    // the same goes for upload and fetch.
    c.name = QStringLiteral("request");
    c.usage = QStringLiteral("request METHOD URL [--param k=v]... [--json TEXT] [--header k:v]... "
                             "[--timeout MS] [--uid N] [--ts N] [--repeat N] [--reuse]");
    c.summary = QStringLiteral(
        "send one GET, POST (signed), PUT or DELETE and print the response record");
    c.options = requestOptions;
    c.exec = runRequest;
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

// Built during static initialisation, before main(). The order across source files is not fixed,
// so the make functions must not depend on static objects defined in other files.
const Registrar regRequest(makeRequest());
const Registrar regUpload(makeUpload());
const Registrar regFetch(makeFetch());

} // namespace
