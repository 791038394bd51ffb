/*
 * Runs one user's login at the chat server and, when reconnecting is on, renews it after a loss.
 * The connector delivers a socket, which becomes m_connection; what is read from it turns into
 * history, chat lines and member lists, passed on as signals. m_state decides what an event means:
 * while Reconnecting, a failed attempt leads to another wait instead of a report. Closed and
 * failed connections both end in lost(), which drops the connection before it chooses between
 * waiting and tellLoss().
 */
#include "ChatClient.h"

#include "Connection.h"
#include "Cp932.h"
#include "MipoLibrary.h"
#include "Protocol.h"
#include "ShownText.h"
#include "SocketOptions.h"

namespace {

// Chat lines are short; a server that lets this much pile up has stopped reading.
constexpr qsizetype OutputLimit = 1024 * 1024;

QStringList shownNames(QByteArrayView memberList, qsizetype* count)
{
    const QList<QByteArray> names =
        splitFirst(memberList, Protocol::MemberDelimiter, ChatClient::MaxMembers, count);
    QStringList shown;
    shown.reserve(names.size());
    for (const QByteArray& name : names)
        shown.append(ShownText::of(name));
    return shown;
}

ConnectFailure systemFailure(const Connection& connection)
{
    return {ConnectFailure::Kind::System, connection.failure().code};
}

} // namespace

ChatClient::ChatClient(QObject* parent)
    : QObject(parent)
{
    // An attempt to reconnect stays Reconnecting until it has logged in.
    connect(&m_connector, &Connector::connecting, this, [this] {
        if (m_state != State::Reconnecting)
            setState(State::Connecting);
    });
    connect(&m_connector, &Connector::connected, this, &ChatClient::connectionEstablished);
    connect(&m_connector, &Connector::failed, this, &ChatClient::connectionFailed);
    connect(&m_connector, &Connector::refusedAtOnce, this, &ChatClient::attemptRefused);
    // Each failed attempt starts the next wait itself; a repeating timer would open again while an
    // attempt is still under way.
    m_nextAttempt.setSingleShot(true);
    connect(&m_nextAttempt, &QTimer::timeout, this, &ChatClient::attempt);
}

ChatClient::~ChatClient()
{
    // Not close(), which could emit stateChanged from an object being destroyed.
    m_connector.abort();
    drop();
}

void ChatClient::open(const QString& host, const QString& userID, quint16 port)
{
    // Stops the timer and connector of an earlier run, so that neither can act on the new host and
    // port.
    close();
    m_userID = Cp932::fromUnicode(userID);
    m_host = host;
    m_port = port;
    m_attempts = 0;
    m_connector.open(host, port);
    setState(State::LookingUp);
}

void ChatClient::close()
{
    m_nextAttempt.stop();
    m_connector.abort();
    drop();
    // A run that has already ended as Lost or Failed keeps that state.
    if (m_state == State::LookingUp || m_state == State::Connecting || isConnected() ||
        m_state == State::Reconnecting)
        setState(State::Disconnected);
}

void ChatClient::setReconnecting(bool on)
{
    m_reconnects = on;
    applyKeepAlive();
    // Switched off while Reconnecting, it gives up at once and reports the loss that began the
    // reconnecting, which lost() kept in m_loss.
    if (on || m_state != State::Reconnecting)
        return;
    m_nextAttempt.stop();
    m_connector.abort();
    drop();
    tellLoss();
}

void ChatClient::applyKeepAlive()
{
    if (m_connection)
        m_connection->setKeepAlive(m_reconnects ? std::optional(m_keepAlive) : std::nullopt);
}

void ChatClient::setState(State state)
{
    if (state == m_state)
        return;
    // Set before the signal, so that a slot asking for the state sees the new one.
    m_state = state;
    emit stateChanged(state);
}

void ChatClient::sendChat(const QString& text)
{
    if (isConnected())
        send(Protocol::buildMessage(Protocol::KeywordMsg, Cp932::fromUnicode(text)));
}

void ChatClient::connectionEstablished(int fd)
{
    SocketOptions::enableTcpNoDelay(fd);
    m_connection = new Connection(fd, OutputLimit, this);
    m_connection->setGrammar({&Protocol::Client::unfinished, &Protocol::Client::continuation},
                             {&Protocol::Server::unfinished, nullptr});
    // The lists name the user as the server keeps the name.
    m_memberChanges.restart(ShownText::of(Protocol::keptName(m_userID)));
    connect(m_connection, &Connection::received, this, &ChatClient::connectionRead);
    connect(m_connection, &Connection::peerClosed, this, &ChatClient::connectionClosed);
    connect(m_connection, &Connection::failed, this,
            [this](Connection* connection) { connectionFailed(systemFailure(*connection)); });
    if (m_reconnects)
        applyKeepAlive();
    send(Protocol::buildMessage(Protocol::KeywordConnect, m_userID));
    // A login that could not be sent has ended the connection already. Once reconnecting,
    // lines wait for the server's answer: one sent at once could join the login in one read.
    if (!m_connection || m_state == State::Reconnecting)
        return;
    setState(State::Connected);
    emit connected();
}

void ChatClient::connectionRead(Connection*, QByteArrayView bytes)
{
    // The server answered the login: a later loss starts the waits from the first again.
    m_attempts = 0;
    // Any read counts as that answer, whatever its message. The state changes before the message
    // is handled, so listeners hear connected() before the first member list or chat line.
    if (m_state == State::Reconnecting) {
        setState(State::Connected);
        emit connected();
    }
    const Protocol::Received message = Protocol::Client::receive(bytes);
    switch (message.mode) {
    case Protocol::ModeSend:
        addChatLine(message.payload);
        break;
    case Protocol::ModeIn:
    case Protocol::ModeOut:
        takeMemberList(message.payload);
        break;
    default:
        break;
    }
}

void ChatClient::takeMemberList(QByteArrayView memberList)
{
    qsizetype count = 0;
    const QStringList names = shownNames(memberList, &count);
    const QString cameOrLeft = m_memberChanges.next({names, count});
    emit membersChanged(names, count);
    // Comes after the list itself, so a listener to both already has the new members.
    if (!cameOrLeft.isEmpty())
        emit membersCameOrLeft(cameOrLeft);
}

void ChatClient::addChatLine(QByteArrayView bytes)
{
    // Stored before chatLineAdded, so that a slot finds the line in the log.
    const MessageHistory::Added added = m_history.append(bytes.toByteArray(), m_clock());
    if (added.spillStopped)
        emit historyFailed(m_history.spillStop());
    emit chatLineAdded(lineOf(bytes, m_userID));
}

ChatClient::Line ChatClient::lineOf(QByteArrayView payload, QByteArrayView userID)
{
    const Protocol::ChatLine parts = Protocol::parseChatLine(payload);
    // The server relays a long ID's lines under the start it keeps.
    const bool own =
        !userID.isEmpty() && Protocol::isChatLineOf(payload, Protocol::keptName(userID));
    return {Cp932::toUnicode(parts.sender), Cp932::toUnicode(parts.text), own,
            ShownText::of(payload)};
}

bool ChatClient::isShownCut(qsizetype line) const
{
    // Counted in stored bytes, not characters: a line of exactly ShownText::MaxBytes is not cut,
    // one byte more is.
    return line >= 0 && line < messageLog().size() &&
           messageLog()[line].size() > ShownText::MaxBytes;
}

QString ChatClient::shownLine(qsizetype line) const
{
    if (line < 0 || line >= messageLog().size())
        return QString();
    return ShownText::of(messageLog()[line]);
}

QString ChatClient::wholeLine(qsizetype line) const
{
    if (line < 0 || line >= messageLog().size())
        return QString();
    return ShownText::whole(messageLog()[line]);
}

void ChatClient::connectionClosed()
{
    // No failure value marks a close by the server; tellLoss() tells the two endings apart by it.
    lost(std::nullopt);
}

void ChatClient::connectionFailed(const ConnectFailure& failure)
{
    lost(failure);
}

void ChatClient::attemptRefused()
{
    if (m_state == State::Reconnecting) {
        scheduleAttempt();
        return;
    }
    setState(State::Lost);
    emit refusedAtOnce();
}

// The first connection of a run ends as it always did, whatever the setting.
void ChatClient::lost(const std::optional<ConnectFailure>& failure)
{
    drop();
    // m_loss stays untouched here. If the server closed the connection and a later attempt fails,
    // switching reconnecting off still reports closedByServer(), not the attempt's failure.
    if (m_state == State::Reconnecting) {
        scheduleAttempt();
        return;
    }
    m_loss = failure;
    if (m_reconnects && m_state == State::Connected) {
        setState(State::Reconnecting);
        scheduleAttempt();
        return;
    }
    tellLoss();
}

void ChatClient::tellLoss()
{
    if (m_loss) {
        setState(State::Failed);
        emit failed(*m_loss);
        return;
    }
    setState(State::Lost);
    emit closedByServer();
}

void ChatClient::scheduleAttempt()
{
    // Counts from 1: after a loss the wait is before(1), after a failed attempt before(2). Only
    // open() and a read set it back to 0, so a connection that is accepted but lost without a byte
    // keeps the count rising.
    ++m_attempts;
    const std::chrono::milliseconds wait = m_schedule.before(m_attempts);
    m_nextAttempt.start(wait);
    emit reconnectScheduled(m_attempts, wait);
}

void ChatClient::attempt()
{
    m_connector.open(m_host, m_port);
}

// Needs a connection. After a failure m_connection is null on return, so a caller that goes on
// using it must check first.
void ChatClient::send(const QByteArray& message)
{
    switch (m_connection->send(message)) {
    case Connection::SendResult::Failed:
        connectionFailed(systemFailure(*m_connection));
        break;
    case Connection::SendResult::OverLimit:
    case Connection::SendResult::Sent:
        break;
    }
}

void ChatClient::drop()
{
    if (!m_connection)
        return;
    m_connection->close();
    // Not deleted at once, because drop() can run inside a signal of this very connection.
    // Clearing the pointer lets drop() be called again without effect.
    m_connection->deleteLater();
    m_connection = nullptr;
}
