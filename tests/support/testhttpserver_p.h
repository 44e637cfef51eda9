// SPDX-License-Identifier: MIT
//
// Internals of TestHttpServer shared by its source files: the state the test
// thread and the server thread share, one connection, and the listener.
#pragma once

#include "testhttpserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTimer>
#include <QWaitCondition>

class QTcpSocket;
class QThread;

namespace NuvTest {

/// First header of that name (case-insensitive); a null array when absent.
QByteArray findHeader(const HttpHeaderList &headers, const QByteArray &name);
/// The standard reason phrase of a status code ("Status" for unknown ones).
QByteArray reasonPhrase(int code);
/// "Name: value" lines (CRLF or LF) into a header list; malformed lines are skipped.
HttpHeaderList parseHeaderLines(const QByteArray &block);
/// Fills r->parts and r->multipartValid from a multipart/form-data body.
void parseMultipart(HttpRequestRecord *r);

struct ReplyKey {
    QByteArray method; // empty: any method
    QByteArray target;
    bool operator==(const ReplyKey &o) const { return method == o.method && target == o.target; }
};

inline uint qHash(const ReplyKey &k, uint seed = 0)
{
    return ::qHash(k.method, seed) ^ ::qHash(k.target, seed + 1);
}

struct ServerState {
    mutable QMutex mutex;
    QWaitCondition arrived;
    QHash<ReplyKey, HttpReply> fixed;
    QHash<ReplyKey, QList<HttpReply>> queued;
    HttpReply defaultReply = HttpReply::status(404, "not found");
    TestHttpServer::Handler handler;
    QList<HttpRequestRecord> records;
    int connections = 0;
    int openConnections = 0;
    bool tls = false;
    QSslCertificate certificate;
    QSslKey key;
    QElapsedTimer clock;
    qint64 maxRecordedBody = -1;

    void resetScripts();
    /// The reply for a request, as the header of TestHttpServer describes
    /// the order. Called with the lock held.
    HttpReply scripted(const HttpRequestRecord &r);
};

class ServerConnection : public QObject {
    Q_OBJECT
public:
    ServerConnection(
        QTcpSocket *socket, ServerState *state, TestHttpServer *owner, int id, QObject *parent);
    ~ServerConnection() override;
    void releaseStall();
    void closeNow();

private:
    enum class Phase { Head, Body, Replying, Closing, Closed };
    enum class Wait { None, Delay, Stall, StallForever, Rate, Drain };
    void onReadyRead();
    // Reads as much of the next request as is buffered; answers it when
    // complete. Requests behind it wait in m_in until the reply is out.
    void parse();
    void appendBody(int n);
    // True when the last chunk and the trailers have arrived.
    bool parseChunks();
    void fail();
    void complete();
    void sendHead();
    void onTimer();
    void onBytesWritten();
    // flush() may emit bytesWritten synchronously, which would re-enter
    // the pump from inside itself.
    void pump();
    void pumpSlices();
    void drop();
    void finishReply();
    void onDisconnected();
    QTcpSocket *m_socket;
    ServerState *m_state;
    QPointer<TestHttpServer> m_owner;
    int m_id;
    int m_served = 0;
    Phase m_phase = Phase::Head;
    Wait m_wait = Wait::None;
    QByteArray m_in;
    HttpRequestRecord m_record;
    qint64 m_remaining = 0;
    qint64 m_chunkRemaining = -1;
    HttpReply m_reply;
    bool m_closeAfter = false;
    bool m_noBody = false;
    bool m_stallDone = false;
    bool m_pumping = false;
    qint64 m_maxBody = -1;
    qint64 m_chunkLeft = 0;
    qint64 m_size = 0;
    qint64 m_sent = 0;
    qint64 m_budget = 0;
    QTimer m_timer;
};

class ServerListener : public QTcpServer {
    Q_OBJECT
public:
    ServerListener(ServerState *state, TestHttpServer *owner);
    bool listenLocal(QString *error);
    void releaseStalls();
    void closeConnections();
    void shutdown(QThread *home);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    ServerState *m_state;
    TestHttpServer *m_owner;
};

} // namespace NuvTest
