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

bool ServerCore::setLimits(const ServerLimits& limits)
{
    if (!limits.isValid())
        return false;
    m_limits = limits;
    m_hold.setMarks(limits.hold);
    m_repeats.setWindow(limits.repeatWindow);
    updateHold();
    return true;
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
    for (const auto& client : m_clients) {
        client->connection->close();
        client->connection->deleteLater();
    }
    m_clients.clear();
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
    auto* connection = new Connection(fd, m_limits.outputLimit, &m_poller, this);
    connection->setBoundedReads(true);
    connection->setInputBudget(m_limits.input);
    connection->setLowWaterMark(m_limits.hold.lowWater);
    connection->setInputHeld(m_inputHeld);
    connection->setOutputTally(&m_pendingOutput);
    ClientRecord* client =
        m_clients.emplace_back(std::make_unique<ClientRecord>(ClientRecord{connection, serial}))
            .get();
    // The record goes before its connection, which is closed and silent by then.
    connect(connection, &Connection::received, this,
            [this, client](Connection*, QByteArrayView bytes) { clientRead(*client, bytes); });
    connect(connection, &Connection::peerClosed, this,
            [this, client] { clientDisconnect(*client); });
    connect(connection, &Connection::failed, this, [this, client] { clientFailed(*client); });
    connect(connection, &Connection::drained, this, [this, client] { readerDrained(*client); });
    // The timer may outlive the record: it finds the client by its serial, if still there.
    QTimer::singleShot(m_limits.loginTimeout, connection,
                       [this, serial] { loginTimedOut(serial); });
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
    ClientRecord* evicted = find(eviction.connection);
    if (evicted == nullptr || !markDoomed(*evicted))
        return false;
    log(EvictedLine.arg(dotted(eviction.address)));
    drop(*evicted);
    return true;
}

ClientRecord* ServerCore::find(quint64 serial) const
{
    const auto found = std::lower_bound(
        m_clients.begin(), m_clients.end(), serial,
        [](const auto& client, quint64 wanted) { return client->serial < wanted; });
    return found != m_clients.end() && (*found)->serial == serial ? found->get() : nullptr;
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
    SocketOptions::boundKernelBuffers(fd, m_limits.kernelBufferBytes);
    return true;
}

// A connection that never logs in would hold its slot for good.
void ServerCore::loginTimedOut(quint64 serial)
{
    ClientRecord* client = find(serial);
    if (client == nullptr || client->stage != ClientRecord::Stage::Connected ||
        !markDoomed(*client))
        return;
    drop(*client);
}

void ServerCore::clientRead(ClientRecord& client, QByteArrayView bytes)
{
    // The sender may leave during its own broadcast; its connection lives until later.
    Connection* connection = client.connection;
    const Protocol::Received message = Protocol::Server::receive(bytes);
    const qsizetype count = connectionCount();
    qsizetype sent = 0;
    switch (message.mode) {
    case Protocol::ModeConnect:
        sent = login(client, message.payload, count);
        break;
    case Protocol::ModeMsg:
        sent = relay(client, message.payload, count);
        break;
    default:
        break;
    }
    // The sender pays for what its message made the server send, once, beyond what it
    // paid on reading it: a short MSG under a long name, or a login into a long list.
    connection->chargeInput(sent - bytes.size());
}

qsizetype ServerCore::login(ClientRecord& client, QByteArrayView name, qsizetype count)
{
    // A careless user with a longer ID keeps chatting under its start.
    m_users.SetUserData(client.serial,
                        Cp932::cutAtCharacter(name, Protocol::LongestName).toByteArray());
    client.stage = ClientRecord::Stage::LoggedIn;
    log(shownName(m_users.GetUserName(client.serial)) + LoginSuffix);
    announceMembers();
    return SendMessage(count, Protocol::KeywordIn, m_users.memberList());
}

qsizetype ServerCore::relay(const ClientRecord& client, QByteArrayView text, qsizetype count)
{
    const QByteArray name = m_users.GetUserName(client.serial);
    m_users.noteMessage(client.serial);
    return SendMessage(count, Protocol::KeywordSend, Protocol::buildChatLine(name, text));
}

// Runs once per client. A doomed connection's descriptor is closed first, so its own
// notices are not sent to it.
void ServerCore::clientDisconnect(ClientRecord& client)
{
    if (client.stage == ClientRecord::Stage::Leaving)
        return;
    const bool wasMember = client.isMember();
    if (client.stage == ClientRecord::Stage::Doomed)
        client.connection->close();
    client.stage = ClientRecord::Stage::Leaving;
    // Its output is dropped when it is removed below: it no longer counts against the total.
    client.connection->setOutputTally(nullptr);
    const qsizetype count = connectionCount();
    const QByteArray name = m_users.GetUserName(client.serial);
    // The table first, so that whoever reads it on the log line sees the user gone.
    m_users.setClosed(client.serial);
    log(shownName(name) + LogoutSuffix);
    announceMembers();
    // A member that is leaving still gets the list without it, as long as its socket works.
    SendMessage(count, Protocol::KeywordOut, m_users.memberList(), wasMember ? &client : nullptr);
    remove(client);
}

// The connection has halted itself.
void ServerCore::clientFailed(ClientRecord& client)
{
    if (markDoomed(client))
        drop(client);
}

// Connected or logged in -> doomed: nothing more is read from it or sent to it. False when
// it was doomed or leaving already.
bool ServerCore::markDoomed(ClientRecord& client)
{
    if (!client.canDoom())
        return false;
    client.stage = ClientRecord::Stage::Doomed;
    client.connection->halt();
    return true;
}

// Closes a doomed connection, runs its disconnect handling and reports the failure, if
// there was one, once the table is consistent again.
void ServerCore::drop(ClientRecord& client)
{
    const SocketOptions::Failure failure = client.connection->failure();
    clientDisconnect(client);
    if (failure.code != 0)
        reportClientError(SocketOptions::failureText(failure));
}

// Many clients that vanish together fail alike: the first is reported, the rest counted.
void ServerCore::reportClientError(const QString& errorReport)
{
    if (m_repeats.admit(clientErrorEvent(errorReport)))
        emit clientError(TimeStamp::format(m_clock()), errorReport);
}

// Chat and member lists are for those who logged in, not for anyone who connects. A plain
// loop in accept order that changes nothing it walks: connections it finds failed or too
// far behind are doomed, and closed once it is over. Returns the size of the message each
// reader was sent.
qsizetype ServerCore::SendMessage(qsizetype count, QByteArrayView keyword, QByteArrayView payload,
                                  const ClientRecord* alsoTo)
{
    const QByteArray message = Protocol::buildMessage(keyword, payload);
    count = std::min(count, connectionCount());
    bool passedHighWater = false;
    for (qsizetype index = 0; index < count; ++index) {
        ClientRecord& client = *m_clients[size_t(index)];
        if (!client.isMember() && &client != alsoTo)
            continue;
        switch (client.connection->send(message)) {
        case Connection::SendResult::Sent:
            // Only a reader that was just sent something can have passed high water.
            if (client.connection->pendingBytes() > m_limits.hold.highWater) {
                noteBehind(client);
                passedHighWater = true;
            }
            break;
        case Connection::SendResult::OverLimit:
            cutBehind(client);
            break;
        case Connection::SendResult::Failed:
            doom(client);
            break;
        }
    }
    if (m_pendingOutput.bytes() > m_limits.totalOutputLimit)
        cutFurthestBehind();
    if (passedHighWater)
        updateHold();
    closeDoomed();
    return message.size();
}

void ServerCore::doom(ClientRecord& client)
{
    if (markDoomed(client))
        m_doomed.push_back(&client);
}

// A reader cut for falling behind is reset, so that the kernel frees the output it still
// holds for it at once instead of retrying it for minutes.
void ServerCore::cutBehind(ClientRecord& client)
{
    if (!client.canDoom())
        return;
    client.connection->resetOnClose();
    doom(client);
}

// A reader that passed high water starts holding the chat back.
void ServerCore::noteBehind(const ClientRecord& client)
{
    m_hold.noteOutput(client.serial, client.connection->pendingBytes(), OutputHold::Clock::now());
}

void ServerCore::readerDrained(const ClientRecord& client)
{
    m_hold.release(client.serial);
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
    for (const auto& client : m_clients)
        client->connection->setInputHeld(hold);
}

// Readers that stopped are each under their own bound, yet together hold too much: the
// rare case that walks them all. Each one cut leaves the running total.
void ServerCore::cutFurthestBehind()
{
    while (m_pendingOutput.bytes() > m_limits.totalOutputLimit) {
        ClientRecord* furthest = nullptr;
        for (const auto& client : m_clients) {
            if (client->canDoom() &&
                (furthest == nullptr ||
                 client->connection->pendingBytes() > furthest->connection->pendingBytes()))
                furthest = client.get();
        }
        if (furthest == nullptr)
            return;
        cutBehind(*furthest);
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
        drop(*m_doomed[index]);
    m_doomed.clear();
    m_closingDoomed = false;
}

void ServerCore::remove(ClientRecord& client)
{
    Connection* connection = client.connection;
    connection->close();
    disconnect(connection, nullptr, this, nullptr);
    m_hold.release(client.serial);
    m_clients.erase(std::find_if(m_clients.begin(), m_clients.end(),
                                 [&](const auto& record) { return record.get() == &client; }));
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
