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
    QEventLoop loop;
    int code = 0;
    bool starting = true;
    bool finished = false;
    QObject::connect(
        &client, &HttpClient::sigFailed, &loop, [&code](const QString &, int c) { code = c; });
    client.success([response](QSharedPointer<ResponsePod> r) { *response = r; })
        .fail([&](QSharedPointer<ResponsePod> r) {
            *response = r;
            if (starting) {
                code = -1;
                finished = true;
            }
        })
        .complete([&](QSharedPointer<ResponsePod>) {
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

bool takeNumber(
    QStringList &args, const QString &name, quint64 *value, bool *present, QString *reason)
{
    bool missing = false;
    const QStringList values = takeOption(args, name, &missing);
    *present = !values.isEmpty();
    if (missing) {
        *reason = name + QStringLiteral(" needs a value");
        return false;
    }
    if (values.size() > 1) {
        *reason = name + QStringLiteral(" given twice");
        return false;
    }
    if (values.isEmpty())
        return true;
    bool ok = false;
    *value = values.first().toULongLong(&ok);
    if (!ok) {
        *reason = name + QStringLiteral(": not a number: ") + values.first();
        return false;
    }
    return true;
}

void printResponse(const QSharedPointer<ResponsePod> &r, int code)
{
    QTextStream &o = out();
    if (!r) {
        o << "no response record\n";
        return;
    }
    o << "url:           " << r->url.toString() << "\n";
    o << "status:        " << r->statusCode << "\n";
    o << "network error: " << (code < 0 ? code : r->error);
    if (r->error != 0 || code < 0)
        o << " (" << r->errorString << ")";
    o << "\n";
    o << "envelope:      " << r->content.toString() << "\n";
    o << "body:          " << QString::fromUtf8(r->body) << "\n";
    o.flush();
}

int runRequest(const QStringList &input)
{
    const Command &self = *findCommand(QStringLiteral("request"));
    QStringList args = input;
    bool missing = false;
    const QStringList params = takeOption(args, QStringLiteral("--param"), &missing);
    if (missing)
        return usageError(self, QStringLiteral("--param needs a value"));
    const QStringList headers = takeOption(args, QStringLiteral("--header"), &missing);
    if (missing)
        return usageError(self, QStringLiteral("--header needs a value"));
    const QStringList json = takeOption(args, QStringLiteral("--json"), &missing);
    if (missing || json.size() > 1)
        return usageError(self, QStringLiteral("--json needs one value"));
    QString reason;
    quint64 timeout = 0, uid = 0, ts = 0;
    bool hasTimeout = false, hasUid = false, hasTs = false;
    if (!takeNumber(args, QStringLiteral("--timeout"), &timeout, &hasTimeout, &reason)
        || !takeNumber(args, QStringLiteral("--uid"), &uid, &hasUid, &reason)
        || !takeNumber(args, QStringLiteral("--ts"), &ts, &hasTs, &reason))
        return usageError(self, reason);
    if (hasTimeout && (timeout == 0 || timeout > 3600000))
        return usageError(self, QStringLiteral("--timeout must be 1..3600000 ms"));
    if (args.size() != 2)
        return usageError(self);
    const QString method = args.at(0).toUpper();
    static const QStringList methods { QStringLiteral("GET"), QStringLiteral("POST"),
        QStringLiteral("PUT"), QStringLiteral("DELETE") };
    if (!methods.contains(method))
        return usageError(self, QStringLiteral("unknown method: ") + args.at(0));
    if (!validUrl(args.at(1)))
        return usageError(self, QStringLiteral("not an http(s) URL: ") + args.at(1));

    HttpClient client(args.at(1));
    for (const QString &p : params) {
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
    if (!json.isEmpty())
        client.json(json.first());
    if (hasTimeout)
        client.timeout(int(timeout));
    if (hasUid)
        client.uid(uid);
    if (hasTs)
        client.timeStamp(ts);

    QSharedPointer<ResponsePod> response;
    const int code = runUntilDone(
        client,
        [&] {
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
    return code == 0 ? 0 : 1;
}

int runUpload(const QStringList &args)
{
    const Command &self = *findCommand(QStringLiteral("upload"));
    if (args.size() < 2)
        return usageError(self);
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
        err() << "nuvtool upload: " << (response ? response->errorString : QString()) << Qt::endl;
    } else {
        err() << "nuvtool upload: network error " << code << Qt::endl;
    }
    out().flush();
    return code == 0 ? 0 : 1;
}

int runFetch(const QStringList &input)
{
    const Command &self = *findCommand(QStringLiteral("fetch"));
    QStringList args = input;
    bool missing = false;
    const QStringList outs = takeOption(args, QStringLiteral("--out"), &missing);
    if (missing || outs.size() != 1 || args.size() != 1)
        return usageError(self);
    if (!validUrl(args.at(0)))
        return usageError(self, QStringLiteral("not an http(s) URL: ") + args.at(0));
    HttpClient client(args.at(0));
    QSharedPointer<ResponsePod> response;
    const QString path = outs.first();
    const int code = runUntilDone(
        client, [&] { client.download(path); }, &response);
    if (code == 0) {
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
    client.param(QStringLiteral("q"), QStringLiteral("a b&c"))
        .header(QStringLiteral("X-Trace"), 7)
        .paramSignKeyOnly(5, 10, QStringLiteral("uid"));
    out() << "a configured client: " << client.toString(true) << "\n";
    out() << "header name of ContentTypeHeader: "
          << QString::fromUtf8(HttpClient::headerName(QNetworkRequest::ContentTypeHeader)) << "\n";
    out()
        << "try: nuvtool request GET <url> --param k=v   (prints status, error, envelope, body)\n";
}

const Registrar regRequest(Command {
    QStringLiteral("request"),
    QStringLiteral("request METHOD URL [--param k=v]... [--json TEXT] [--header k:v]... "
                   "[--timeout MS] [--uid N] [--ts N]"),
    QStringLiteral("send one GET, POST (signed), PUT or DELETE and print the response record"),
    AppKind::Core,
    runRequest,
    tour,
    40,
});

const Registrar regUpload(Command {
    QStringLiteral("upload"),
    QStringLiteral("upload URL FILE..."),
    QStringLiteral("multipart form upload of files (field file, or files for several)"),
    AppKind::Core,
    runUpload,
    {},
    100,
});

const Registrar regFetch(Command {
    QStringLiteral("fetch"),
    QStringLiteral("fetch URL --out FILE"),
    QStringLiteral("download a URL into a file with HttpClient"),
    AppKind::Core,
    runFetch,
    {},
    100,
});

} // namespace
