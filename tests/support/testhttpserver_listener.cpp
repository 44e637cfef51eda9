// SPDX-License-Identifier: MIT
//
// The listening socket: accepts plain or TLS connections on the server
// thread and hands each to a ServerConnection.
#include "testhttpserver_p.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

namespace NuvTest {

// Owns the server side of each connection: it counts the connection, wraps the descriptor in a
// plain or TLS socket and creates a ServerConnection as its direct child. That parent link is the
// only list of live connections, and the stall and close calls walk it. The state and owner
// pointers are borrowed and must outlive the listener.
ServerListener::ServerListener(ServerState *state, TestHttpServer *owner)
    : m_state(state)
    , m_owner(owner)
{
}

bool ServerListener::listenLocal(QString *error)
{
    // Port 0 lets the system choose a free port.
    if (!listen(QHostAddress::LocalHost, 0)) {
        *error = errorString();
        return false;
    }
    return true;
}

void ServerListener::releaseStalls()
{
    for (ServerConnection *c :
        findChildren<ServerConnection *>(QString(), Qt::FindDirectChildrenOnly))
        c->releaseStall();
}

void ServerListener::closeConnections()
{
    for (ServerConnection *c :
        findChildren<ServerConnection *>(QString(), Qt::FindDirectChildrenOnly))
        delete c;
}

void ServerListener::shutdown(QThread *home)
{
    close();
    closeConnections();
    // Must run in the listener's current thread, since an object can only be pushed to another
    // thread from its own.
    moveToThread(home);
}

void ServerListener::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket;
    bool tls;
    int id;
    {
        QMutexLocker lock(&m_state->mutex);
        tls = m_state->tls;
        // Counted before the socket exists. A failed descriptor takes back openConnections but not
        // the id, so ids may have gaps.
        id = m_state->connections++;
        ++m_state->openConnections;
    }
    if (tls) {
        auto *ssl = new QSslSocket;
        if (!ssl->setSocketDescriptor(descriptor)) {
            delete ssl;
            QMutexLocker lock(&m_state->mutex);
            --m_state->openConnections;
            return;
        }
        {
            QMutexLocker lock(&m_state->mutex);
            ssl->setLocalCertificate(m_state->certificate);
            ssl->setPrivateKey(m_state->key);
        }
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            QMutexLocker lock(&m_state->mutex);
            --m_state->openConnections;
            return;
        }
    }
    new ServerConnection(socket, m_state, m_owner, id, this);
}

} // namespace NuvTest
