// SPDX-License-Identifier: MIT
#include "nuvtool.h"

#include <ResponsePod.h>

#include <QFile>
#include <QJsonDocument>

#include <cstdio>

using namespace NuvTool;

namespace {

// Parses the body by constructing a record from it, the same type HttpClient hands to its
// callbacks, and prints what the parser made of it.
void printResponse(const QByteArray &body)
{
    // Everything but the body is fixed, so differences between two runs come from the body alone.
    ResponsePod pod(QString(), QUrl(), 200, 0, nullptr, body);
    const ResponseContentPod &c = pod.content;
    QTextStream &o = out();
    o << "body bytes:   " << body.size() << "\n";
    o << "isOk:         " << (pod.isOk() ? "true" : "false") << "\n";
    o << "errNo:        " << c.errNo << "\n";
    o << "errorString:  " << c.errorString << "\n";
    o << "pareseErrorNo:"
      << " " << pod.pareseErrorNo() << "\n";
    // The forms are tried in order: object, non-empty string, then number and bool together. An
    // empty dataString therefore ends in the last branch, which prints both values because nothing
    // here tells which one was sent.
    if (c.data)
        o << "data (object): "
          << QString::fromUtf8(QJsonDocument(*c.data).toJson(QJsonDocument::Compact)) << "\n";
    else if (!c.dataString.isEmpty())
        o << "data (string): " << c.dataString << "\n";
    else
        o << "data (number / bool): " << c.dataDouble << " / " << (c.dataBool ? "true" : "false")
          << "\n";
    o << "envelope:     " << c.toString() << "\n";
    o.flush();
}

int run(const QCommandLineParser &parser)
{
    const Command &self = *findCommand(QStringLiteral("response"));
    if (const int status = checkArgumentCount(self, parser, 1, 1))
        return status;
    const QStringList args = parser.positionalArguments();
    QFile file;
    bool opened = false;
    if (args.at(0) == QLatin1String("-")) {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(args.at(0));
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened)
        return cannotRead(QStringLiteral("response"), args.at(0), file.errorString());
    printResponse(file.readAll());
    return 0;
}

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("response");
    c.usage = QStringLiteral("response FILE|-");
    c.summary = QStringLiteral("parse a reply body into the response record and its envelope");
    c.options = [](QCommandLineParser &p) {
        p.addPositionalArgument(QStringLiteral("file"),
            QStringLiteral("the reply body, - for standard input"), QStringLiteral("FILE|-"));
    };
    c.exec = run;
    c.tour = [] {
        // The sample has both an error and a data object, so it fills the error fields and takes
        // the object branch.
        printResponse(QByteArrayLiteral(
            R"({"error_info":{"errno":1003,"error":"token expired"},"data":{"a":1}})"));
    };
    c.tourOrder = 30;
    return c;
}

const Registrar reg(makeCommand());

} // namespace
