#pragma once

#include "Connector.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <utility>

class Connection;

// The client's side of the chat without any window: connects, logs in, sends chat lines,
// and turns what the server sends into text to show: chat lines and member lists. Keeps every
// chat line as the bytes that came, so the log can be saved unchanged. Never opens a box.
class ChatClient : public QObject {
    Q_OBJECT
public:
    explicit ChatClient(QObject* parent = nullptr);
    ~ChatClient() override;

    // Looks the host up, connects to the port and logs in as userID once connected.
    void open(const QString& host, const QString& userID, quint16 port);
    // Ends the connection or the attempt; no signal follows.
    void close();

    bool isConnected() const { return m_connection != nullptr; }
    // The user ID given to open, in CP932: the sender name of this user's own chat lines.
    const QByteArray& userID() const { return m_userID; }
    // Sends "MSG " and the text in CP932; dropped while not connected.
    void sendChat(const QString& text);

    const QList<QByteArray>& messageLog() const { return m_messageLog; }
    // Whether chatLineAdded showed line n of the message log cut.
    bool isShownCut(qsizetype line) const;
    // Line n of the message log shown whole, controls still as escapes.
    QString wholeLine(qsizetype line) const;
    // When each line of the message log arrived, in the same order.
    const QList<QDateTime>& receiveTimes() const { return m_receiveTimes; }

    // Tells the receive times; the system's clock unless replaced.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

signals:
    void connected();
    // A chat line as ShownText shows it, and its bytes as they came (the sender's name is
    // found in the bytes, the log keeps them).
    void chatLineAdded(const QString& text, const QByteArray& bytes);
    // The present users, each name as ShownText shows it.
    void membersChanged(const QStringList& names);
    // The server ended the connection in an orderly way.
    void closedByServer();
    // Looking up, connecting, sending or receiving failed.
    void failed(const ConnectFailure& failure);
    // The system refused the attempt at once, before any exchange: the socket was closed
    // again without an error of the connection to report.
    void refusedAtOnce();

private:
    void connectionEstablished(int fd);
    void connectionRead(Connection* connection, QByteArrayView bytes);
    void addChatLine(QByteArrayView bytes);
    void connectionClosed();
    void connectionFailed(const ConnectFailure& failure);
    void send(const QByteArray& message);
    void drop();

    Connector m_connector;
    Connection* m_connection = nullptr; // child of this object while open
    QByteArray m_userID;
    QList<QByteArray> m_messageLog;
    QList<QDateTime> m_receiveTimes;
    Clock m_clock = [] { return QDateTime::currentDateTime(); };
};
