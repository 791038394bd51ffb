#pragma once

#include "Acceptor.h"
#include "ClientRecord.h"
#include "FlowControl.h"
#include "HandoverRecord.h"
#include "Protocol.h"
#include "RepeatFolder.h"
#include "ServerLimits.h"
#include "SocketOptions.h"
#include "SocketPoller.h"
#include "UserTable.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class Connection;
class QTimer;

// The chat server without any window: listener, connections, user table, relay and the
// events of the server's log. Front ends show what its signals report; it never blocks
// and never opens a box, so its state is consistent whenever the event loop runs.
class ServerCore : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit ServerCore(Clock clock = &QDateTime::currentDateTime, QObject* parent = nullptr);
    ~ServerCore() override;

    // Listens on every local IPv4 address and logs "コネクション開始". On failure nothing
    // changes and startFailure() holds the failed call; SocketOptions::failureText() makes
    // the socket error report of it.
    bool start(quint16 port = Protocol::Port);

    // The same on a socket that listens already, which the core owns from then on; false,
    // and the descriptor closed, when it cannot be made non-blocking.
    bool listenOn(int fd);

    // Closes the listener and every connection, without disconnect handling; returns how many
    // connections it closed.
    qsizetype stop();

    // Everything a successor needs to go on serving: the listener, and every open connection
    // with what the core knew of it, in slot order. The caller owns the descriptors.
    struct Handover {
        int listener = -1;
        HandoverRecord record;
        std::vector<int> connections; // one for each of record.clients
    };
    // Gives up the listener and every connection without closing them or telling anyone;
    // connections that were failing are closed instead. The core is empty afterwards.
    Handover handOver();
    // Goes on from a predecessor's handover: listens on its listener and takes its connections
    // back into the same slots, with the same serials and names, sending nobody anything.
    // Logs one line for it. False, and every descriptor closed, when the core serves already
    // or the listener cannot be taken; a connection that cannot be taken is closed alone.
    bool takeOver(Handover handover);
    // What a record from a predecessor with these limits may hold.
    static HandoverRecord::Bounds handoverBounds(const ServerLimits& limits);

    // Accepted connections get these keepalive settings from then on.
    void setKeepAlive(const SocketOptions::KeepAlive& keepAlive) { m_keepAlive = keepAlive; }
    // False, and nothing changes, for limits that are not valid (ServerLimits::isValid).
    // What each connection gets at its accept (output bound, input budget, kernel buffers,
    // login timeout) applies to connections accepted from then on; the marks, the total
    // output bound, the repeat window and the eviction cooldown apply at once.
    bool setLimits(const ServerLimits& limits);
    const ServerLimits& limits() const { return m_limits; }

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
    // What the operator can do about a start that failed on port, for a box after the socket
    // error report: empty unless another program holds the port (EADDRINUSE).
    static QString startFailureAdvice(const SocketOptions::Failure& failure, quint16 port);
    // Every open connection's record, in slot order.
    const UserTable& users() const { return m_users; }
    const FlowControl& flow() const { return m_flow; }
    qsizetype connectionCount() const { return m_users.count(); }
    // The present users' names as the log shows them: control characters made visible.
    QStringList presentNames() const;
    // Refusals and client errors repeated within the repeat window are counted, then logged
    // as one.
    const RepeatFolder& repeats() const { return m_repeats; }

    // The log's line for a failed connection, from its socket error report.
    static QString clientErrorEvent(const QString& errorReport);

signals:
    void eventLogged(const QString& timeStamp, const QString& event);
    void membersChanged(const QStringList& names);
    // A connection failed; the text is the socket error report, stamped by the core's clock
    // as eventLogged is. Its disconnect handling has already run. Identical failures that
    // follow within the repeat window are not reported but counted, and logged as one event
    // with their number (RepeatFolder).
    void clientError(const QString& timeStamp, const QString& errorReport);

private:
    bool prepareSocket(int fd);
    bool makeRoomFor(quint32 address);
    ClientRecord* adopt(int fd, quint32 address, quint64 serial);
    void clientRead(ClientRecord& client, QByteArrayView bytes);
    void clientDisconnect(ClientRecord& client);
    void clientFailed(ClientRecord& client);
    void loginsTimedOut();
    void armLoginTimer();

    qsizetype login(ClientRecord& client, QByteArrayView name, qsizetype count);
    qsizetype relay(ClientRecord& client, QByteArrayView text, qsizetype count);
    // To the logged-in connections among the first count, and to alsoTo if given, on
    // behalf of the client with the serial from.
    qsizetype SendMessage(qsizetype count, QByteArrayView keyword, QByteArrayView payload,
                          quint64 from, const ClientRecord* alsoTo = nullptr);
    bool markDoomed(ClientRecord& client);
    void drop(ClientRecord& client);
    void doom(ClientRecord& client);
    void cutBehind(ClientRecord& client);
    void closeDoomed();
    void remove(ClientRecord& client);
    void log(const QString& event);
    void reportClientError(const QString& errorReport);
    void announceMembers();

    Clock m_clock;
    ServerLimits m_limits;
    // Watches every connection; they are all closed before it goes (stop()).
    SocketPoller m_poller;
    Acceptor m_acceptor;
    // The records, in accept order; each connection is a child of this object.
    UserTable m_users;
    FlowControl m_flow;
    std::vector<ClientRecord*> m_doomed; // closed after the broadcast that found them
    bool m_closingDoomed = false;
    quint64 m_nextSerial = 1;
    SocketOptions::Failure m_startFailure;
    SocketOptions::KeepAlive m_keepAlive;
    QTimer* m_loginTimer; // wakes when the oldest connection not logged in is due
    RepeatFolder m_repeats{m_limits.repeatWindow};
};
