#pragma once

#include "Acceptor.h"
#include "InputBudget.h"
#include "Protocol.h"
#include "SocketOptions.h"
#include "UserTable.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

class Connection;

// The chat server without any window: listener, connections, user table, relay and the
// events of the server's log. Front ends show what its signals report; it never blocks
// and never opens a box, so its state is consistent whenever the event loop runs.
class ServerCore : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr qsizetype OutputLimit = 1024 * 1024;
    // Output waiting for all connections together; past it the one furthest behind is cut,
    // so that readers that stopped cannot hold more than this between them.
    static constexpr qsizetype TotalOutputLimit = 32 * 1024 * 1024;
    // Four times what the fastest benchmark sender sends, and a burst that takes several
    // of the longest lines a client can send at once.
    static constexpr InputBudget::Limits InputLimits{2 * 1024 * 1024, 512 * 1024};
    // The client sends CONNECT as soon as it is connected.
    static constexpr std::chrono::milliseconds DefaultLoginTimeout{30000};

    explicit ServerCore(Clock clock = &QDateTime::currentDateTime, QObject* parent = nullptr);
    ~ServerCore() override;

    // Listens on every local IPv4 address and logs "コネクション開始". On failure nothing
    // changes and startFailure() holds the failed call; SocketOptions::failureText() makes
    // the socket error report of it.
    bool start(quint16 port = Protocol::Port);

    // Closes the listener and every connection, without disconnect handling.
    void stop();

    // Accepted connections get these keepalive settings from then on.
    void setKeepAlive(const SocketOptions::KeepAlive& keepAlive) { m_keepAlive = keepAlive; }
    // A connection that has not sent CONNECT this long after its accept is closed and
    // logged out; applies to connections accepted from then on.
    void setLoginTimeout(std::chrono::milliseconds timeout) { m_loginTimeout = timeout; }

    // Takes over a connected socket as a newly accepted connection; the listener hands
    // every accepted descriptor here. One that cannot be made non-blocking is closed and
    // reported by clientError().
    void clientConnect(int fd);
    // The same for a connection from this IPv4 address (host order); clientConnect(fd)
    // asks the socket for it.
    void clientConnectFrom(int fd, quint32 address);

    bool isListening() const { return m_acceptor.isListening(); }
    quint16 port() const { return m_acceptor.port(); }
    const SocketOptions::Failure& startFailure() const { return m_startFailure; }
    const UserTable& users() const { return m_users; }
    qsizetype connectionCount() const { return qsizetype(m_connections.size()); }
    // The present users' names as the log shows them: control characters made visible.
    QStringList presentNames() const;

    // The log's line for a failed connection, from its socket error report.
    static QString clientErrorEvent(const QString& errorReport);

signals:
    void eventLogged(const QString& timeStamp, const QString& event);
    void membersChanged(const QStringList& names);
    // A connection failed; the text is the socket error report. Its disconnect handling
    // has already run.
    void clientError(const QString& errorReport);

private:
    bool prepareSocket(int fd);
    bool takeSlot(quint64 serial, quint32 address);
    bool evictFor(quint32 address);
    void clientRead(Connection* connection, QByteArrayView bytes);
    void clientDisconnect(Connection* connection);
    void clientFailed(Connection* connection);
    void loginTimedOut(Connection* connection);

    void login(Connection* connection, QByteArrayView name, qsizetype count);
    void relay(Connection* connection, QByteArrayView text, qsizetype count);
    // To the logged-in connections among the first count, and to alsoTo if given.
    void SendMessage(qsizetype count, QByteArrayView keyword, QByteArrayView payload,
                     const Connection* alsoTo = nullptr);
    void drop(Connection* connection);
    void doom(Connection* connection);
    void doomFurthestBehind();
    void closeDoomed();
    void remove(Connection* connection);
    void log(const QString& event);
    void announceMembers();

    Clock m_clock;
    Acceptor m_acceptor;
    UserTable m_users;
    std::vector<Connection*> m_connections; // accept order; children of this object
    std::vector<Connection*> m_doomed;      // closed after the broadcast that found them
    bool m_closingDoomed = false;
    quint64 m_nextSerial = 1;
    SocketOptions::Failure m_startFailure;
    SocketOptions::KeepAlive m_keepAlive;
    std::chrono::milliseconds m_loginTimeout = DefaultLoginTimeout;
};
