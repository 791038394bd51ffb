#include "ServerCore.h"

#include "Connection.h"
#include "Cp932.h"
#include "SocketOptions.h"
#include "TimeStamp.h"
#include "VisibleText.h"

#include <QTimer>

#include <algorithm>
#include <unistd.h>

namespace {

const QString LoginSuffix = QStringLiteral("さんがログインしました。");
const QString LogoutSuffix = QStringLiteral("さんがログアウトしました。");
const QString ClientErrorPrefix = QStringLiteral("サーバー　クライアントエラー　");
const QString StartedLine = QStringLiteral("コネクション開始");
const QString RefusedLine =
    QStringLiteral("接続数が上限(%1)に達したため、接続を拒否しました。").arg(UserTable::Size);

// A name from a peer as one line of the log can show it, whatever bytes it holds.
QString ShownName(const QByteArray& name)
{
    return VisibleText::escape(Cp932::toUnicode(name));
}

} // namespace

ServerCore::ServerCore(Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    connect(&m_acceptor, &Acceptor::accepted, this, &ServerCore::ClientConnect);
}

ServerCore::~ServerCore()
{
    Stop();
}

bool ServerCore::Start(quint16 port)
{
    if (isListening())
        return true;
    if (!m_acceptor.listen(port, &m_startFailure)) {
        m_errorText = SocketOptions::FailureText(m_startFailure);
        return false;
    }
    m_errorText.clear();
    m_startFailure = {};
    Log(StartedLine);
    return true;
}

void ServerCore::Stop()
{
    m_acceptor.close();
    for (Connection* connection : m_connections) {
        connection->close();
        connection->deleteLater();
    }
    m_connections.clear();
    m_doomed.clear();
}

void ServerCore::ClientConnect(int fd)
{
    SocketOptions::SetNonBlocking(fd);
    SocketOptions::EnableTcpNoDelay(fd);
    SocketOptions::EnableKeepAlive(fd, m_keepAlive);
    const quint64 serial = m_nextSerial++;
    if (!m_users.AddConnection(serial)) {
        m_users.RemoveClosed();
        if (!m_users.AddConnection(serial)) {
            ::close(fd);
            Log(RefusedLine);
            return;
        }
    }
    auto* connection = new Connection(fd, serial, OutputLimit, this);
    connection->setBoundedReads(true);
    connection->setInputBudget(InputLimits);
    connect(connection, &Connection::received, this, &ServerCore::ClientRead);
    connect(connection, &Connection::peerClosed, this, &ServerCore::ClientDisconnect);
    connect(connection, &Connection::failed, this, &ServerCore::ClientFailed);
    QTimer::singleShot(m_loginTimeout, connection,
                       [this, connection] { LoginTimedOut(connection); });
    m_connections.push_back(connection);
}

// A connection that never logs in would hold its slot for good.
void ServerCore::LoginTimedOut(Connection* connection)
{
    if (m_users.HasLoggedIn(connection->serial()) || !connection->doom())
        return;
    Drop(connection);
}

void ServerCore::ClientRead(Connection* connection, QByteArrayView bytes)
{
    const Protocol::Received message = Protocol::Server::Receive(bytes);
    const qsizetype count = connectionCount();
    switch (message.mode) {
    case Protocol::ModeConnect:
        Login(connection, message.payload, count);
        break;
    case Protocol::ModeMsg:
        Relay(connection, message.payload, count);
        break;
    default:
        break;
    }
}

void ServerCore::Login(Connection* connection, QByteArrayView name, qsizetype count)
{
    m_users.SetUserData(connection->serial(), name.toByteArray());
    Log(ShownName(m_users.GetUserName(connection->serial())) + LoginSuffix);
    AnnounceMembers();
    SendMessage(count, Protocol::KeywordIn, m_users.MemberList());
}

void ServerCore::Relay(Connection* connection, QByteArrayView text, qsizetype count)
{
    const QByteArray name = m_users.GetUserName(connection->serial());
    QByteArray line;
    line.reserve(name.size() + 2 + text.size());
    line.append(name).append(": ").append(text);
    SendMessage(count, Protocol::KeywordSend, line);
}

void ServerCore::ClientDisconnect(Connection* connection)
{
    if (!connection->beginLeaving())
        return;
    const qsizetype count = connectionCount();
    const quint64 serial = connection->serial();
    const QByteArray name = m_users.GetUserName(serial);
    // The table first, so that whoever reads it on the log line sees the user gone.
    m_users.SetClosed(serial);
    Log(ShownName(name) + LogoutSuffix);
    AnnounceMembers();
    SendMessage(count, Protocol::KeywordOut, m_users.MemberList());
    Remove(connection);
}

void ServerCore::ClientFailed(Connection* connection)
{
    Drop(connection);
}

// Closes a connection that failed or fell too far behind, runs its disconnect handling and
// reports the failure, if there was one, once the table is consistent again.
void ServerCore::Drop(Connection* connection)
{
    const SocketOptions::Failure failure = connection->failure();
    ClientDisconnect(connection);
    if (failure.code != 0)
        emit clientError(SocketOptions::FailureText(failure));
}

void ServerCore::SendMessage(qsizetype count, QByteArrayView keyword, QByteArrayView payload)
{
    const QByteArray message = Protocol::BuildMessage(keyword, payload);
    count = std::min(count, connectionCount());
    for (qsizetype index = 0; index < count; ++index) {
        Connection* connection = m_connections[size_t(index)];
        if (connection->send(message) != Connection::SendResult::Sent)
            Doom(connection);
    }
    DoomFurthestBehind();
    CloseDoomed();
}

void ServerCore::Doom(Connection* connection)
{
    if (connection->doom())
        m_doomed.push_back(connection);
}

// Readers that stopped are each under their own bound, yet together may hold too much.
void ServerCore::DoomFurthestBehind()
{
    const auto canDoom = [](const Connection* connection) {
        return connection->state() == Connection::State::Open ||
               connection->state() == Connection::State::PeerClosed;
    };
    qsizetype total = 0;
    for (const Connection* connection : m_connections)
        total += canDoom(connection) ? connection->pendingBytes() : 0;
    while (total > TotalOutputLimit) {
        Connection* furthest = nullptr;
        for (Connection* connection : m_connections) {
            if (canDoom(connection) &&
                (furthest == nullptr || connection->pendingBytes() > furthest->pendingBytes()))
                furthest = connection;
        }
        total -= furthest->pendingBytes();
        Doom(furthest);
    }
}

// Runs outside every broadcast loop; the OUT notices it sends may doom further
// connections, which join the queue instead of nesting.
void ServerCore::CloseDoomed()
{
    if (m_closingDoomed)
        return;
    m_closingDoomed = true;
    for (size_t index = 0; index < m_doomed.size(); ++index)
        Drop(m_doomed[index]);
    m_doomed.clear();
    m_closingDoomed = false;
}

void ServerCore::Remove(Connection* connection)
{
    connection->close();
    m_connections.erase(std::find(m_connections.begin(), m_connections.end(), connection));
    connection->deleteLater();
    m_acceptor.resume(); // its descriptor is free for a peer that waits
}

void ServerCore::Log(const QString& event)
{
    emit eventLogged(TimeStamp::format(m_clock()), event);
}

QStringList ServerCore::presentNames() const
{
    QStringList names;
    for (const QByteArray& name : m_users.PresentNames())
        names.append(ShownName(name));
    return names;
}

QString ServerCore::clientErrorEvent(const QString& errorReport)
{
    return ClientErrorPrefix + errorReport;
}

void ServerCore::AnnounceMembers()
{
    emit membersChanged(presentNames());
}
