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
QString shownName(const QByteArray& name)
{
    return VisibleText::escape(Cp932::toUnicode(name));
}

} // namespace

ServerCore::ServerCore(Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    connect(&m_acceptor, &Acceptor::accepted, this, &ServerCore::clientConnect);
    connect(&m_repeats, &RepeatFolder::folded, this, [this](const QString& event, quint64 count) {
        log(RepeatFolder::foldedEvent(event, count));
    });
}

ServerCore::~ServerCore()
{
    stop();
}

bool ServerCore::start(quint16 port)
{
    if (isListening())
        return true;
    if (!m_acceptor.listen(port, &m_startFailure))
        return false;
    m_startFailure = {};
    log(StartedLine);
    return true;
}

void ServerCore::stop()
{
    m_acceptor.close();
    for (Connection* connection : m_connections) {
        connection->close();
        connection->deleteLater();
    }
    m_connections.clear();
    m_doomed.clear();
}

void ServerCore::clientConnect(int fd)
{
    if (!prepareSocket(fd))
        return;
    const quint64 serial = m_nextSerial++;
    if (!m_users.addConnection(serial)) {
        m_users.removeClosed();
        if (!m_users.addConnection(serial)) {
            ::close(fd);
            // A host that redials a full table would otherwise write a line per attempt.
            if (m_repeats.admit(RefusedLine))
                log(RefusedLine);
            return;
        }
    }
    auto* connection = new Connection(fd, serial, OutputLimit, this);
    connection->setBoundedReads(true);
    connection->setInputBudget(InputLimits);
    connect(connection, &Connection::received, this, &ServerCore::clientRead);
    connect(connection, &Connection::peerClosed, this, &ServerCore::clientDisconnect);
    connect(connection, &Connection::failed, this, &ServerCore::clientFailed);
    QTimer::singleShot(m_loginTimeout, connection,
                       [this, connection] { loginTimedOut(connection); });
    m_connections.push_back(connection);
}

// A descriptor that cannot be made non-blocking could stall the event loop: it is closed.
bool ServerCore::prepareSocket(int fd)
{
    SocketOptions::Failure failure;
    if (!SocketOptions::setNonBlocking(fd, &failure)) {
        ::close(fd);
        reportClientError(SocketOptions::failureText(failure));
        return false;
    }
    SocketOptions::enableTcpNoDelay(fd);
    SocketOptions::enableKeepAlive(fd, m_keepAlive);
    return true;
}

// A connection that never logs in would hold its slot for good.
void ServerCore::loginTimedOut(Connection* connection)
{
    if (m_users.hasLoggedIn(connection->serial()) || !connection->doom())
        return;
    drop(connection);
}

void ServerCore::clientRead(Connection* connection, QByteArrayView bytes)
{
    const Protocol::Received message = Protocol::Server::receive(bytes);
    const qsizetype count = connectionCount();
    switch (message.mode) {
    case Protocol::ModeConnect:
        login(connection, message.payload, count);
        break;
    case Protocol::ModeMsg:
        relay(connection, message.payload, count);
        break;
    default:
        break;
    }
}

void ServerCore::login(Connection* connection, QByteArrayView name, qsizetype count)
{
    m_users.SetUserData(connection->serial(), name.toByteArray());
    log(shownName(m_users.GetUserName(connection->serial())) + LoginSuffix);
    announceMembers();
    SendMessage(count, Protocol::KeywordIn, m_users.memberList());
}

void ServerCore::relay(Connection* connection, QByteArrayView text, qsizetype count)
{
    const QByteArray name = m_users.GetUserName(connection->serial());
    SendMessage(count, Protocol::KeywordSend, Protocol::buildChatLine(name, text));
}

void ServerCore::clientDisconnect(Connection* connection)
{
    if (!connection->beginLeaving())
        return;
    const qsizetype count = connectionCount();
    const quint64 serial = connection->serial();
    const QByteArray name = m_users.GetUserName(serial);
    // The table first, so that whoever reads it on the log line sees the user gone.
    m_users.setClosed(serial);
    log(shownName(name) + LogoutSuffix);
    announceMembers();
    SendMessage(count, Protocol::KeywordOut, m_users.memberList());
    remove(connection);
}

void ServerCore::clientFailed(Connection* connection)
{
    drop(connection);
}

// Closes a connection that failed or fell too far behind, runs its disconnect handling and
// reports the failure, if there was one, once the table is consistent again.
void ServerCore::drop(Connection* connection)
{
    const SocketOptions::Failure failure = connection->failure();
    clientDisconnect(connection);
    if (failure.code != 0)
        reportClientError(SocketOptions::failureText(failure));
}

// Many clients that vanish together fail alike: the first is reported, the rest counted.
void ServerCore::reportClientError(const QString& errorReport)
{
    if (m_repeats.admit(clientErrorEvent(errorReport)))
        emit clientError(errorReport);
}

void ServerCore::SendMessage(qsizetype count, QByteArrayView keyword, QByteArrayView payload)
{
    const QByteArray message = Protocol::buildMessage(keyword, payload);
    count = std::min(count, connectionCount());
    for (qsizetype index = 0; index < count; ++index) {
        Connection* connection = m_connections[size_t(index)];
        if (connection->send(message) != Connection::SendResult::Sent)
            doom(connection);
    }
    doomFurthestBehind();
    closeDoomed();
}

void ServerCore::doom(Connection* connection)
{
    if (connection->doom())
        m_doomed.push_back(connection);
}

// Readers that stopped are each under their own bound, yet together may hold too much.
void ServerCore::doomFurthestBehind()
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
        doom(furthest);
    }
}

// Runs outside every broadcast loop; the OUT notices it sends may doom further
// connections, which join the queue instead of nesting.
void ServerCore::closeDoomed()
{
    if (m_closingDoomed)
        return;
    m_closingDoomed = true;
    for (size_t index = 0; index < m_doomed.size(); ++index)
        drop(m_doomed[index]);
    m_doomed.clear();
    m_closingDoomed = false;
}

void ServerCore::remove(Connection* connection)
{
    connection->close();
    m_connections.erase(std::find(m_connections.begin(), m_connections.end(), connection));
    connection->deleteLater();
    m_acceptor.resume(); // its descriptor is free for a peer that waits
}

void ServerCore::log(const QString& event)
{
    emit eventLogged(TimeStamp::format(m_clock()), event);
}

QStringList ServerCore::presentNames() const
{
    QStringList names;
    for (const QByteArray& name : m_users.presentNames())
        names.append(shownName(name));
    return names;
}

QString ServerCore::clientErrorEvent(const QString& errorReport)
{
    return ClientErrorPrefix + errorReport;
}

void ServerCore::announceMembers()
{
    emit membersChanged(presentNames());
}
