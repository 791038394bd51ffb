#pragma once

#include "Connector.h"
#include "MemberChanges.h"
#include "MessageHistory.h"
#include "ReconnectSchedule.h"
#include "SocketOptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class Connection;

// The client's side of the chat without any window: connects, logs in, sends chat lines,
// and turns what the server sends into values to show: chat lines and member lists. Keeps every
// chat line as the bytes that came, so the log can be saved unchanged: the newest in memory,
// the older ones in a temporary file (MessageHistory). Never opens a box.
//
// With reconnecting on, a connection that had logged in and is then lost (closed by the
// server, reset, failed, or found dead by keepalive probes) is opened again after the
// schedule's waits, with the same host, port and user ID, until the server answers a login
// again (connected), the user closes, or reconnecting is switched off: then the loss is told
// as it would have been.
class ChatClient : public QObject {
    Q_OBJECT
public:
    // Where the core is in a connection's life. Lost and Failed say how it ended.
    enum class State {
        Disconnected, // not opened yet, or closed by the user
        LookingUp,    // the host name is being looked up
        Connecting,   // the TCP connection is being set up
        Connected,    // CONNECT was sent: chat lines go out and come in
        Lost,         // the server closed the connection, or the system refused the attempt
        Failed,       // looking up, connecting, sending or receiving failed
        Reconnecting, // a logged-in connection was lost: waiting for or making an attempt
    };
    Q_ENUM(State)

    explicit ChatClient(QObject* parent = nullptr);
    // Ends what is under way without a signal.
    ~ChatClient() override;

    // Looks the host up, connects to the port and logs in as userID once connected. Ends
    // what was under way first, as close() does.
    void open(const QString& host, const QString& userID, quint16 port);
    // Ends the connection or the attempt: the state becomes Disconnected, and no other signal
    // follows. After the end of a connection it changes nothing.
    void close();

    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::Connected; }
    // Sends "MSG " and the text in CP932; dropped while not connected.
    void sendChat(const QString& text);

    // Off unless switched on. Switched off while reconnecting, the loss is told at once.
    void setReconnecting(bool on);
    bool reconnects() const { return m_reconnects; }
    void setReconnectSchedule(const ReconnectSchedule& schedule) { m_schedule = schedule; }
    // The probes that find a dead connection while reconnecting is on.
    void setKeepAlive(const SocketOptions::KeepAlive& keepAlive) { m_keepAlive = keepAlive; }

    // Every chat line of the session, for the save.
    const MessageHistory& history() const { return m_history; }
    // The bounds take effect from the next line on; the defaults suit a window.
    void setHistoryBounds(MessageHistory::Bounds bounds) { m_history.setBounds(bounds); }
    // The chat lines kept in memory, oldest first: line n is the pane's line n.
    const QList<QByteArray>& messageLog() const { return m_history.kept(); }
    // Whether chatLineAdded showed kept line n cut.
    bool isShownCut(qsizetype line) const;
    // Kept line n shown whole, controls still as escapes.
    QString wholeLine(qsizetype line) const;
    // Kept line n as chatLineAdded showed it.
    QString shownLine(qsizetype line) const;
    // When each kept line arrived, in the same order.
    const QList<QDateTime>& receiveTimes() const { return m_history.keptTimes(); }

    // A member list names at most this many (beyond any user table); membersChanged tells
    // how many more there were.
    static constexpr qsizetype MaxMembers = 1000;

    // A chat line as the windows receive it: decoded, and told apart from the user's own.
    struct Line {
        QString sender;   // empty when the line names none
        QString text;     // what was said
        bool own = false; // sent under this client's user ID
        QString shown;    // the whole line as the message pane shows it (ShownText)
    };
    // The values of a SEND payload for a client logged in as userID (in CP932). A line is the
    // user's own when it starts as the server builds the lines of that ID; an empty ID owns
    // none.
    static Line lineOf(QByteArrayView payload, QByteArrayView userID);

    // Tells the receive times; the system's clock unless replaced.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

signals:
    // The state changed; the core is consistent with it. Comes before the signal that tells
    // what happened (connected, closedByServer, failed, refusedAtOnce).
    void stateChanged(ChatClient::State state);
    void connected();
    // A chat line arrived; its bytes are the newest of messageLog().
    void chatLineAdded(const ChatClient::Line& line);
    // The temporary file for older lines takes no more (it failed or reached its bound): from
    // now on the lines that leave memory are lost to the save. Told once, with why.
    void historyFailed(const MessageHistory::SpillStop& stop);
    // The present users, at most MaxMembers of them, each name as ShownText shows it, and
    // how many the list named in all.
    void membersChanged(const QStringList& names, qsizetype count);
    // Who came and who left, as MemberChanges tells it; follows membersChanged. Not for the
    // first list of a connection, nor for the user's own login.
    void membersCameOrLeft(const QString& sentence);
    // The server ended the connection in an orderly way.
    void closedByServer();
    // Looking up, connecting, sending or receiving failed.
    void failed(const ConnectFailure& failure);
    // The system refused the attempt at once, before any exchange: the socket was closed
    // again without an error of the connection to report.
    void refusedAtOnce();
    // After a loss, attempt number attempt (from 1) starts after wait.
    void reconnectScheduled(int attempt, std::chrono::milliseconds wait);

private:
    void setState(State state);
    void connectionEstablished(int fd);
    void connectionRead(Connection* connection, QByteArrayView bytes);
    void addChatLine(QByteArrayView bytes);
    void takeMemberList(QByteArrayView memberList);
    void connectionClosed();
    void connectionFailed(const ConnectFailure& failure);
    void attemptRefused();
    void lost(const std::optional<ConnectFailure>& failure);
    void tellLoss();
    void scheduleAttempt();
    void attempt();
    void applyKeepAlive();
    void send(const QByteArray& message);
    void drop();

    State m_state = State::Disconnected;
    Connector m_connector;
    Connection* m_connection = nullptr; // child of this object while open
    QByteArray m_userID;
    QString m_host;
    quint16 m_port = 0;
    bool m_reconnects = false;
    ReconnectSchedule m_schedule;
    SocketOptions::KeepAlive m_keepAlive;
    QTimer m_nextAttempt;
    int m_attempts = 0; // since the last login the server answered
    // How the connection that reconnecting replaces ended: empty when the server closed it.
    std::optional<ConnectFailure> m_loss;
    MessageHistory m_history;
    MemberChanges m_memberChanges;
    Clock m_clock = [] { return QDateTime::currentDateTime(); };
};
