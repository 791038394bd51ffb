#include "ChatClient.h"

#include "Connection.h"
#include "Cp932.h"
#include "MipoLibrary.h"
#include "Protocol.h"
#include "SocketOptions.h"

namespace {

// Chat lines are short; a server that lets this much pile up has stopped reading.
constexpr qsizetype OutputLimit = 1024 * 1024;

} // namespace

ChatClient::ChatClient(QObject* parent)
    : QObject(parent)
{
    connect(&m_connector, &Connector::connected, this, &ChatClient::ConnectionEstablished);
    connect(&m_connector, &Connector::failed, this, &ChatClient::failed);
    connect(&m_connector, &Connector::refusedAtOnce, this, &ChatClient::refusedAtOnce);
}

ChatClient::~ChatClient()
{
    Close();
}

void ChatClient::Open(const QString& host, const QString& userID, quint16 port)
{
    Close();
    m_userID = Cp932::fromUnicode(userID);
    m_connector.Open(host, port);
}

void ChatClient::Close()
{
    m_connector.Abort();
    Drop();
}

void ChatClient::SendChat(const QString& text)
{
    if (isConnected())
        Send(Protocol::buildMessage(Protocol::KeywordMsg, Cp932::fromUnicode(text)));
}

void ChatClient::ConnectionEstablished(int fd)
{
    SocketOptions::enableTcpNoDelay(fd);
    m_connection = new Connection(fd, 1, OutputLimit, this);
    connect(m_connection, &Connection::received, this, &ChatClient::ConnectionRead);
    connect(m_connection, &Connection::peerClosed, this, &ChatClient::ConnectionClosed);
    connect(m_connection, &Connection::failed, this,
            [this](Connection* connection) { ConnectionFailed(connection->failure().code); });
    Send(Protocol::buildMessage(Protocol::KeywordConnect, m_userID));
    if (isConnected())
        emit connected();
}

void ChatClient::ConnectionRead(Connection*, QByteArrayView bytes)
{
    const Protocol::Received message = Protocol::Client::receive(bytes);
    switch (message.mode) {
    case Protocol::ModeSend:
        m_messageLog.append(message.payload.toByteArray());
        m_receiveTimes.append(m_clock());
        emit chatLineAdded(m_messageLog.constLast());
        break;
    case Protocol::ModeIn:
    case Protocol::ModeOut:
        emit membersChanged(Split(message.payload, ","));
        break;
    default:
        break;
    }
}

void ChatClient::ConnectionClosed()
{
    Drop();
    emit closedByServer();
}

void ChatClient::ConnectionFailed(int errorNumber)
{
    Drop();
    emit failed(errorNumber);
}

void ChatClient::Send(const QByteArray& message)
{
    switch (m_connection->send(message)) {
    case Connection::SendResult::Failed:
        ConnectionFailed(m_connection->failure().code);
        break;
    case Connection::SendResult::OverLimit:
    case Connection::SendResult::Sent:
        break;
    }
}

void ChatClient::Drop()
{
    if (!m_connection)
        return;
    m_connection->close();
    m_connection->deleteLater();
    m_connection = nullptr;
}
