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
const QString EvictedLine =
    QStringLiteral("同じアドレス(%1)からの接続が多いため、接続を1件閉じました。");

// With names cut to Protocol::LongestName, no message the core builds reaches a reader's
// output bound: a member list of a full table, and a chat line of the longest message.
static_assert(4 + UserTable::Size * (Protocol::LongestName + 1) < ServerCore::OutputLimit);
static_assert(5 + Protocol::LongestName + 2 + Connection::ReadChunk < ServerCore::OutputLimit);

QString dotted(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

// A name from a peer as one line of the log can show it, whatever bytes it holds.
QString shownName(const QByteArray& name)
{
    return VisibleText::escape(Cp932::toUnicode(name));
}

} // namespace

ServerCore::ServerCore(Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_holdTimer(new QTimer(this))
{
    m_holdTimer->setSingleShot(true);
    connect(m_holdTimer, &QTimer::timeout, this, &ServerCore::updateHold);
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
    m_hold = OutputHold(m_hold.marks());
    m_holdTimer->stop();
    m_inputHeld = false;
}

void ServerCore::clientConnect(int fd)
{
    clientConnectFrom(fd, SocketOptions::peerIPv4Address(fd));
}

void ServerCore::clientConnectFrom(int fd, quint32 address)
{
    if (!prepareSocket(fd))
        return;
    const quint64 serial = m_nextSerial++;
    if (!takeSlot(serial, address)) {
        ::close(fd);
        // A host that redials a full table would otherwise write a line per attempt.
        if (m_repeats.admit(RefusedLine))
            log(RefusedLine);
        return;
    }
    auto* connection = new Connection(fd, serial, OutputLimit, this);
    connection->setBoundedReads(true);
    connection->setInputBudget(m_inputLimits);
    connection->setLowWaterMark(m_hold.marks().lowWater);
    connection->setInputHeld(m_inputHeld);
    connect(connection, &Connection::received, this, &ServerCore::clientRead);
    connect(connection, &Connection::peerClosed, this, &ServerCore::clientDisconnect);
    connect(connection, &Connection::failed, this, &ServerCore::clientFailed);
    connect(connection, &Connection::drained, this, &ServerCore::readerDrained);
    QTimer::singleShot(m_loginTimeout, connection,
                       [this, connection] { loginTimedOut(connection); });
    m_connections.push_back(connection);
}

// A full table gives back the slots of closed connections first; then one host that holds
// many slots gives one up, so that no host can lock the others out.
bool ServerCore::takeSlot(quint64 serial, quint32 address)
{
    if (m_users.addConnection(serial, address))
        return true;
    m_users.removeClosed();
    if (m_users.addConnection(serial, address))
        return true;
    if (!evictFor(address))
        return false;
    m_users.removeClosed();
    return m_users.addConnection(serial, address);
}

// Closes the connection the table chooses, with its logout and OUT like any other.
bool ServerCore::evictFor(quint32 address)
{
    const UserTable::Eviction eviction = m_users.evictionFor(address);
    const auto found =
        std::find_if(m_connections.begin(), m_connections.end(), [&](const Connection* connection) {
            return connection->serial() == eviction.connection;
        });
    if (found == m_connections.end() || !(*found)->doom())
        return false;
    log(EvictedLine.arg(dotted(eviction.address)));
    drop(*found);
    return true;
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
    SocketOptions::boundKernelBuffers(fd, KernelBufferBytes);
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
    qsizetype sent = 0;
    switch (message.mode) {
    case Protocol::ModeConnect:
        sent = login(connection, message.payload, count);
        break;
    case Protocol::ModeMsg:
        sent = relay(connection, message.payload, count);
        break;
    default:
        break;
    }
    // The sender pays for what its message made the server send, once, beyond what it
    // paid on reading it: a short MSG under a long name, or a login into a long list.
    connection->chargeInput(sent - bytes.size());
}

qsizetype ServerCore::login(Connection* connection, QByteArrayView name, qsizetype count)
{
    // A careless user with a longer ID keeps chatting under its start.
    m_users.SetUserData(connection->serial(),
                        Cp932::cutAtCharacter(name, Protocol::LongestName).toByteArray());
    log(shownName(m_users.GetUserName(connection->serial())) + LoginSuffix);
    announceMembers();
    return SendMessage(count, Protocol::KeywordIn, m_users.memberList());
}

qsizetype ServerCore::relay(Connection* connection, QByteArrayView text, qsizetype count)
{
    const QByteArray name = m_users.GetUserName(connection->serial());
    m_users.noteMessage(connection->serial());
    return SendMessage(count, Protocol::KeywordSend, Protocol::buildChatLine(name, text));
}

void ServerCore::clientDisconnect(Connection* connection)
{
    if (!connection->beginLeaving())
        return;
    const qsizetype count = connectionCount();
    const quint64 serial = connection->serial();
    const QByteArray name = m_users.GetUserName(serial);
    const bool wasMember = m_users.hasLoggedIn(serial);
    // The table first, so that whoever reads it on the log line sees the user gone.
    m_users.setClosed(serial);
    log(shownName(name) + LogoutSuffix);
    announceMembers();
    // A member that is leaving still gets the list without it, as long as its socket works.
    SendMessage(count, Protocol::KeywordOut, m_users.memberList(),
                wasMember ? connection : nullptr);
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

// Chat and member lists are for those who logged in, not for anyone who connects. Returns
// the size of the message each reader was sent.
qsizetype ServerCore::SendMessage(qsizetype count, QByteArrayView keyword, QByteArrayView payload,
                                  const Connection* alsoTo)
{
    const QByteArray message = Protocol::buildMessage(keyword, payload);
    const std::vector<quint64> members = m_users.loggedInConnections();
    count = std::min(count, connectionCount());
    bool passedHighWater = false;
    for (qsizetype index = 0; index < count; ++index) {
        Connection* connection = m_connections[size_t(index)];
        if (connection != alsoTo &&
            !std::binary_search(members.begin(), members.end(), connection->serial()))
            continue;
        switch (connection->send(message)) {
        case Connection::SendResult::Sent:
            passedHighWater |= noteIfBehind(connection);
            break;
        case Connection::SendResult::OverLimit:
            cutBehind(connection);
            break;
        case Connection::SendResult::Failed:
            doom(connection);
            break;
        }
    }
    doomFurthestBehind();
    if (passedHighWater)
        updateHold();
    closeDoomed();
    return message.size();
}

void ServerCore::doom(Connection* connection)
{
    if (connection->doom())
        m_doomed.push_back(connection);
}

// A reader cut for falling behind is reset, so that the kernel frees the output it still
// holds for it at once instead of retrying it for minutes.
void ServerCore::cutBehind(Connection* connection)
{
    if (connection->state() != Connection::State::Open &&
        connection->state() != Connection::State::PeerClosed)
        return;
    connection->resetOnClose();
    doom(connection);
}

// A reader that passed high water starts holding the chat back; only one that was just sent
// something can have passed it.
bool ServerCore::noteIfBehind(const Connection* connection)
{
    if (connection->pendingBytes() <= m_hold.marks().highWater)
        return false;
    m_hold.noteOutput(connection->serial(), connection->pendingBytes(), OutputHold::Clock::now());
    return true;
}

void ServerCore::readerDrained(Connection* connection)
{
    m_hold.release(connection->serial());
    updateHold();
}

// Holds or releases every connection's input as the readers behind demand, and wakes when
// the one that has held longest meets the hold limit.
void ServerCore::updateHold()
{
    const auto now = OutputHold::Clock::now();
    m_hold.expire(now);
    if (const auto next = m_hold.nextExpiry())
        m_holdTimer->start(std::chrono::ceil<std::chrono::milliseconds>(*next - now));
    else
        m_holdTimer->stop();
    const bool hold = m_hold.holds();
    if (hold == m_inputHeld)
        return;
    m_inputHeld = hold;
    for (Connection* connection : m_connections)
        connection->setInputHeld(hold);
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
        cutBehind(furthest);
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
    m_hold.release(connection->serial());
    m_connections.erase(std::find(m_connections.begin(), m_connections.end(), connection));
    connection->deleteLater();
    m_acceptor.resume(); // its descriptor is free for a peer that waits
    updateHold();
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
