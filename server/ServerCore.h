#pragma once

#include "Acceptor.h"
#include "InputBudget.h"
#include "OutputHold.h"
#include "Protocol.h"
#include "RepeatFolder.h"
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
class QTimer;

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
    // A reader with this much output waiting holds every connection's input until it is
    // below LowWater again, so senders go at the pace of the slowest reader that keeps
    // reading instead of cutting it. A reader that needs longer than HoldLimit to get from
    // high to low water (under 100 KB/s) holds no longer; its output bound deals with it.
    // Both marks are far below OutputLimit, so a slow reader is never cut.
    static constexpr OutputHold::Marks HoldMarks{256 * 1024, 64 * 1024,
                                                 std::chrono::milliseconds(2000)};
    // What the kernel may hold for each connection, each way: far above what a LAN's round
    // trip needs for chat, and it keeps readers that read fast from growing 4 MiB send
    // buffers that no bound of ours sees.
    static constexpr int KernelBufferBytes = 256 * 1024;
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
    // Applies to connections accepted from then on.
    void setInputLimits(const InputBudget::Limits& limits) { m_inputLimits = limits; }
    // How long a reader above high water may hold the chat before it no longer counts.
    void setHoldLimit(std::chrono::milliseconds limit) { m_hold.setHoldLimit(limit); }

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
    // Whether a reader that falls behind holds every connection's input just now.
    bool holdsInput() const { return m_inputHeld; }
    const UserTable& users() const { return m_users; }
    qsizetype connectionCount() const { return qsizetype(m_connections.size()); }
    // The present users' names as the log shows them: control characters made visible.
    QStringList presentNames() const;
    // Refusals and client errors repeated within a second are counted, then logged as one.
    const RepeatFolder& repeats() const { return m_repeats; }

    // The log's line for a failed connection, from its socket error report.
    static QString clientErrorEvent(const QString& errorReport);

signals:
    void eventLogged(const QString& timeStamp, const QString& event);
    void membersChanged(const QStringList& names);
    // A connection failed; the text is the socket error report. Its disconnect handling
    // has already run. Identical failures that follow within a second are not reported but
    // counted, and logged as one event with their number (RepeatFolder).
    void clientError(const QString& errorReport);

private:
    bool prepareSocket(int fd);
    bool takeSlot(quint64 serial, quint32 address);
    bool evictFor(quint32 address);
    void clientRead(Connection* connection, QByteArrayView bytes);
    void clientDisconnect(Connection* connection);
    void clientFailed(Connection* connection);
    void loginTimedOut(Connection* connection);

    qsizetype login(Connection* connection, QByteArrayView name, qsizetype count);
    qsizetype relay(Connection* connection, QByteArrayView text, qsizetype count);
    // To the logged-in connections among the first count, and to alsoTo if given.
    qsizetype SendMessage(qsizetype count, QByteArrayView keyword, QByteArrayView payload,
                          const Connection* alsoTo = nullptr);
    void drop(Connection* connection);
    void doom(Connection* connection);
    void cutBehind(Connection* connection);
    bool noteIfBehind(const Connection* connection);
    void readerDrained(Connection* connection);
    void updateHold();
    void doomFurthestBehind();
    void closeDoomed();
    void remove(Connection* connection);
    void log(const QString& event);
    void reportClientError(const QString& errorReport);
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
    InputBudget::Limits m_inputLimits = InputLimits;
    OutputHold m_hold{HoldMarks};
    QTimer* m_holdTimer; // wakes when the reader that holds longest meets the hold limit
    bool m_inputHeld = false;
    RepeatFolder m_repeats;
};
