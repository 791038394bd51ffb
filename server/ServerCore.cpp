#include "ServerCore.h"

#include "Connection.h"
#include "Cp932.h"
#include "SocketOptions.h"
#include "TimeStamp.h"
#include "VisibleText.h"

#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unistd.h>

namespace {

const QString LoginSuffix = QStringLiteral("さんがログインしました。");
const QString LogoutSuffix = QStringLiteral("さんがログアウトしました。");
const QString ClientErrorPrefix = QStringLiteral("サーバー　クライアントエラー　");
const QString StartedLine = QStringLiteral("コネクション開始");
const QString ResumedLine = QStringLiteral("コネクション再開（%1件の接続を引き継ぎました）");
const QString RefusedLine =
    QStringLiteral("接続数が上限(%1)に達したため、接続を拒否しました。").arg(UserTable::Size);
const QString EvictedLine =
    QStringLiteral("同じアドレス(%1)からの接続が多いため、接続を1件閉じました。");
// The console server installed beside the window is the likely holder of the port.
const QString PortTakenAdvice = QStringLiteral(
    "ポート %1 は別のプログラム（たとえばコンソール版のサーバー kivoservd）が使用しています。\n"
    "kivoservd の場合は、端末で「sudo systemctl stop kivoservd」を実行して停止してから、"
    "もう一度「開始」を押してください。");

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
    , m_flow(m_users, [this](ClientRecord& reader) { cutBehind(reader); })
    , m_loginTimer(new QTimer(this))
{
    m_flow.setLimits(m_limits.flow());
    m_users.setEvictionCooldown(m_limits.evictionCooldown);
    m_loginTimer->setSingleShot(true);
    connect(m_loginTimer, &QTimer::timeout, this, &ServerCore::loginsTimedOut);
    connect(&m_flow, &FlowControl::readersCut, this, &ServerCore::closeDoomed);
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
    m_flow.setLimits(limits.flow());
    m_repeats.setWindow(limits.repeatWindow);
    m_users.setEvictionCooldown(limits.evictionCooldown);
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

QString ServerCore::startFailureAdvice(const SocketOptions::Failure& failure, quint16 port)
{
    if (failure.code != EADDRINUSE)
        return {};
    return PortTakenAdvice.arg(port);
}

bool ServerCore::listenOn(int fd)
{
    if (isListening()) {
        ::close(fd);
        return true;
    }
    if (!m_acceptor.adopt(fd, &m_startFailure)) {
        ::close(fd);
        return false;
    }
    m_startFailure = {};
    log(StartedLine);
    return true;
}

qsizetype ServerCore::stop()
{
    m_acceptor.close();
    const qsizetype closed = connectionCount();
    for (const auto& client : m_users.records()) {
        m_flow.leave(*client);
        client->connection->close();
        client->connection->deleteLater();
    }
    m_users.clear();
    m_doomed.clear();
    m_loginTimer->stop();
    return closed;
}

HandoverRecord::Bounds ServerCore::handoverBounds(const ServerLimits& limits)
{
    // A broadcast may carry the total past its bound until the cut that follows it.
    return {UserTable::Size, Protocol::LongestName, limits.outputLimit, Connection::ReadChunk,
            limits.totalOutputLimit + limits.outputLimit};
}

ServerCore::Handover ServerCore::handOver()
{
    Handover handover;
    handover.record.port = port();
    handover.record.nextSerial = m_nextSerial;
    handover.record.messageClock = m_users.messageClock();
    handover.listener = m_acceptor.release();
    for (const auto& client : m_users.records()) {
        Connection* connection = client->connection;
        m_flow.leave(*client);
        disconnect(connection, nullptr, this, nullptr);
        connection->deleteLater();
        if (client->stage != ClientRecord::Stage::Open) {
            connection->close();
            continue;
        }
        Connection::Carried carried;
        const int fd = connection->release(&carried);
        if (fd < 0)
            continue;
        handover.record.clients.push_back({client->serial, client->address, client->loggedIn,
                                           client->name, client->lastMessage, carried.pendingOutput,
                                           carried.partialInput});
        handover.connections.push_back(fd);
    }
    m_users.clear();
    m_doomed.clear();
    m_loginTimer->stop();
    return handover;
}

bool ServerCore::takeOver(Handover handover)
{
    const auto closeConnections = [&] {
        for (int fd : handover.connections)
            ::close(fd);
    };
    if (isListening() || connectionCount() > 0 ||
        handover.connections.size() != handover.record.clients.size()) {
        ::close(handover.listener);
        closeConnections();
        return false;
    }
    if (!m_acceptor.adopt(handover.listener, &m_startFailure)) {
        ::close(handover.listener);
        closeConnections();
        return false;
    }
    m_startFailure = {};
    m_nextSerial = std::max(m_nextSerial, handover.record.nextSerial);
    m_users.setMessageClock(handover.record.messageClock);
    qsizetype taken = 0;
    for (size_t i = 0; i < handover.connections.size(); ++i) {
        const HandoverRecord::Client& state = handover.record.clients[i];
        const int fd = handover.connections[i];
        if (m_users.isFull() || !prepareSocket(fd)) {
            ::close(fd);
            continue;
        }
        ClientRecord* client = adopt(fd, state.address, state.serial);
        if (client == nullptr)
            continue;
        client->loggedIn = state.loggedIn;
        client->name = state.name;
        client->lastMessage = state.lastMessage;
        client->connection->resume({state.pendingOutput, state.partialInput});
        m_flow.carried(*client, state.pendingOutput.size());
        ++taken;
    }
    log(ResumedLine.arg(taken));
    announceMembers();
    return true;
}

void ServerCore::clientConnect(int fd)
{
    clientConnectFrom(fd, SocketOptions::peerIPv4Address(fd));
}

void ServerCore::clientConnectFrom(int fd, quint32 address)
{
    if (!prepareSocket(fd))
        return;
    if (!makeRoomFor(address)) {
        ::close(fd);
        // A host that redials a full table would otherwise write a line per attempt.
        if (m_repeats.admit(RefusedLine))
            log(RefusedLine);
        return;
    }
    adopt(fd, address, m_nextSerial++);
}

// A full table gives one slot of the host that holds the most to a newcomer from a host
// that holds almost none, so that no host can lock the others out (UserTable::evictionFor).
bool ServerCore::makeRoomFor(quint32 address)
{
    if (!m_users.isFull())
        return true;
    const auto now = UserTable::Clock::now();
    const UserTable::Eviction eviction = m_users.evictionFor(address, now);
    ClientRecord* evicted = m_users.find(eviction.connection);
    if (evicted == nullptr || !markDoomed(*evicted))
        return false;
    m_users.noteEviction(address, now);
    log(EvictedLine.arg(dotted(eviction.address)));
    drop(*evicted);
    return !m_users.isFull();
}

ClientRecord* ServerCore::adopt(int fd, quint32 address, quint64 serial)
{
    auto* connection = new Connection(fd, m_limits.outputLimit, &m_poller, this);
    connection->setBoundedReads(true);
    connection->setGrammar({&Protocol::Server::unfinished, &Protocol::Server::continuation},
                           {&Protocol::Client::unfinished, nullptr});
    auto record = std::make_unique<ClientRecord>();
    record->connection = connection;
    record->serial = serial;
    record->address = address;
    record->loginDeadline = std::chrono::steady_clock::now() + m_limits.loginTimeout;
    ClientRecord* client = m_users.add(std::move(record));
    if (client == nullptr) {
        connection->deleteLater();
        return nullptr;
    }
    m_flow.add(*client);
    // The record goes before its connection, which is closed and silent by then.
    connect(connection, &Connection::received, this,
            [this, client](Connection*, QByteArrayView bytes) { clientRead(*client, bytes); });
    connect(connection, &Connection::peerClosed, this,
            [this, client] { clientDisconnect(*client); });
    connect(connection, &Connection::failed, this, [this, client] { clientFailed(*client); });
    connect(connection, &Connection::written, this,
            [this, client](Connection*, qsizetype bytes) { m_flow.written(*client, bytes); });
    armLoginTimer();
    return client;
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

// A connection that never logs in would hold its slot for good. One timer serves them all,
// set for the first of them that is due.
void ServerCore::loginsTimedOut()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<quint64> due;
    for (const auto& client : m_users.records()) {
        if (client->awaitsLogin() && client->loginDeadline <= now)
            due.push_back(client->serial);
    }
    for (quint64 serial : due) {
        ClientRecord* client = m_users.find(serial);
        if (client != nullptr && client->awaitsLogin() && markDoomed(*client))
            drop(*client);
    }
    armLoginTimer();
}

void ServerCore::armLoginTimer()
{
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const auto& client : m_users.records()) {
        if (client->awaitsLogin() && (!next || client->loginDeadline < *next))
            next = client->loginDeadline;
    }
    if (!next) {
        m_loginTimer->stop();
        return;
    }
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
    m_loginTimer->start(std::max(wait, std::chrono::milliseconds(0)));
}

void ServerCore::clientRead(ClientRecord& client, QByteArrayView bytes)
{
    const quint64 serial = client.serial;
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
    // The sender may have left during its own broadcast; then what it owed goes with it.
    if (ClientRecord* sender = m_users.find(serial))
        m_flow.charge(*sender, bytes.size(), sent);
    else
        m_flow.forgetSilence();
}

qsizetype ServerCore::login(ClientRecord& client, QByteArrayView name, qsizetype count)
{
    // A careless user with a longer ID keeps chatting under its start.
    m_users.SetUserData(client, Protocol::keptName(name).toByteArray());
    log(shownName(client.name) + LoginSuffix);
    announceMembers();
    // The member list is the server's own notice: the login and its host pay for it, but it
    // makes nobody wait for a reader.
    const qsizetype sent =
        SendMessage(count, Protocol::KeywordIn, m_users.memberList(), FlowControl::Nobody);
    m_flow.chargeHost(client.address, sent);
    return sent;
}

qsizetype ServerCore::relay(ClientRecord& client, QByteArrayView text, qsizetype count)
{
    m_users.noteMessage(client);
    return SendMessage(count, Protocol::KeywordSend, Protocol::buildChatLine(client.name, text),
                       client.serial);
}

// Runs once per client. A doomed connection's descriptor is closed first, so its own
// notices are not sent to it. One that never logged in changes no member list: nobody hears
// of it, and its logout is folded with its like, as refusals are.
void ServerCore::clientDisconnect(ClientRecord& client)
{
    if (client.stage == ClientRecord::Stage::Leaving)
        return;
    const bool hearsItsOut = client.isMember();
    if (client.stage == ClientRecord::Stage::Doomed)
        client.connection->close();
    client.stage = ClientRecord::Stage::Leaving;
    m_flow.leave(client);
    const QString event = shownName(client.name) + LogoutSuffix;
    if (!client.loggedIn) {
        if (m_repeats.admit(event))
            log(event);
        remove(client);
        return;
    }
    const qsizetype count = connectionCount();
    // Leaving, it is no longer present for whoever reads the table on the log line.
    log(event);
    announceMembers();
    // A member that is leaving still gets the list without it, as long as its socket works.
    const qsizetype sent = SendMessage(count, Protocol::KeywordOut, m_users.memberList(),
                                       FlowControl::Nobody, hearsItsOut ? &client : nullptr);
    m_flow.chargeHost(client.address, sent);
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
    m_flow.leave(client);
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
                                  quint64 from, const ClientRecord* alsoTo)
{
    const QByteArray message = Protocol::buildMessage(keyword, payload);
    const auto& records = m_users.records();
    count = std::min(count, connectionCount());
    for (qsizetype index = 0; index < count; ++index) {
        ClientRecord& client = *records[size_t(index)];
        if (!client.isMember() && &client != alsoTo)
            continue;
        switch (m_flow.deliver(client, message, from)) {
        case FlowControl::Delivery::Sent:
            break;
        case FlowControl::Delivery::OverLimit:
            cutBehind(client);
            break;
        case FlowControl::Delivery::Failed:
            doom(client);
            break;
        }
    }
    m_flow.checkTotal();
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
    m_flow.leave(client);
    m_users.remove(client);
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
