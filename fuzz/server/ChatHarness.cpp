#include "ChatHarness.h"

#include "ConsoleLog.h"
#include "Cp932.h"
#include "FuzzCheck.h"
#include "Protocol.h"
#include "UserTable.h"
#include "VisibleText.h"

#include "Connection.h"
#include "SocketOptions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long a step may take before it counts as stuck; the input budget makes a reader of
// large input wait for its refill.
constexpr qint64 StepDeadlineMs = 20000;
// Longer than any input takes: only idle connections meet the login timeout.
constexpr std::chrono::hours LoginTimeout{1};

// Short, so that a slow reader that does not read makes its senders wait only briefly.
constexpr std::chrono::milliseconds Patience{20};

// The kernel doubles it and takes at least 4.5 KiB.
constexpr int NarrowBufferSize = 4096;

const QString AnonymousLogout = QStringLiteral("さんがログアウトしました。");
const QString RefusedLine =
    QStringLiteral("接続数が上限(%1)に達したため、接続を拒否しました。").arg(UserTable::Size);
const QRegularExpression FoldedCount(QStringLiteral("（同じエラー (\\d+) 件）$"));

QDateTime FixedTime()
{
    return QDateTime(QDate(2026, 12, 15), QTime(9, 5, 7));
}

// Bytes that wait at this end to be read.
int Unread(int fd)
{
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

// Bytes written at this end of a pair that the other end has not read yet.
int Unconsumed(int fd)
{
    int count = 0;
    return ::ioctl(fd, SIOCOUTQ, &count) == 0 ? count : 0;
}

// True once the core has closed its end.
bool HungUp(int fd)
{
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLRDHUP)) != 0;
}

} // namespace

ChatHarness::ChatHarness()
    : m_core(&FixedTime)
{
    // The slow reader is cut this long after it falls behind, since it reads nothing.
    ServerLimits limits;
    limits.readerPatience = Patience;
    // Every connection comes from one host, whose logins would otherwise wait for its notice
    // budget longer than a step may take.
    limits.notices = {};
    m_core.setLimits(limits);
    QObject::connect(&m_core, &ServerCore::membersChanged, &m_core,
                     [this](const QStringList& names) { m_announced = names; });
    QObject::connect(&m_core, &ServerCore::clientError, &m_core,
                     [this](const QString&, const QString& errorReport) {
                         ++m_clientErrors;
                         const QString event = ServerCore::clientErrorEvent(errorReport);
                         if (!m_errorEvents.contains(event))
                             m_errorEvents.append(event);
                     });
    QObject::connect(
        &m_core, &ServerCore::eventLogged, &m_core,
        [this](const QString& timeStamp, const QString& event) { Logged(timeStamp, event); });
}

// Refusals, client errors and the logouts of connections that never logged in may come
// folded: a line that counts its repeats.
void ChatHarness::Logged(const QString& timeStamp, const QString& event)
{
    const QByteArray line =
        ConsoleLog::lineBytes(ConsoleLog::line(timeStamp, event, m_core.presentNames()));
    Require(line.size() <= ConsoleLog::MaxLineBytes, "no console log line is over 8 KiB");
    const QRegularExpressionMatch folded = FoldedCount.match(event);
    const int told = folded.hasMatch() ? folded.captured(1).toInt() : 1;
    if (event.startsWith(RefusedLine))
        m_refusalsTold += told;
    else if (event.startsWith(AnonymousLogout))
        m_emptyLogoutsTold += told;
    else if (folded.hasMatch())
        m_clientErrors += told;
    else
        ++m_logLines;
}

ChatHarness::~ChatHarness()
{
    for (const auto& peer : m_open)
        ::close(peer->fd);
}

void ChatHarness::Accept(bool narrow, bool idle)
{
    AwaitCut();
    int pair[2];
    Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0,
            "a socket pair can be made");
    const bool allOpen = m_open.size() == size_t(UserTable::Size);
    ServerLimits limits = m_core.limits();
    limits.loginTimeout = idle ? std::chrono::milliseconds(0) : LoginTimeout;
    m_core.setLimits(limits);
    m_core.clientConnect(pair[0]);
    // After the core has bounded the socket's buffers on its accept.
    if (narrow && !allOpen) {
        const int size = NarrowBufferSize;
        ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    if (allOpen) {
        Require(HungUp(pair[1]), "a connection is refused when every slot is open");
        ::close(pair[1]);
        ++m_refusals;
    } else {
        auto peer = std::make_unique<Peer>();
        peer->fd = pair[1];
        m_open.push_back(std::move(peer));
        if (idle) {
            const Peer& idlePeer = *m_open.back();
            WaitUntil([&] { return HungUp(idlePeer.fd); },
                      "the core closes a connection that does not log in in time");
            const qsizetype openBefore = qsizetype(m_open.size());
            Drop(idlePeer);
            WaitForLogout(openBefore);
        }
    }
    Settle();
}

void ChatHarness::Write(unsigned index, QByteArrayView message)
{
    AwaitCut();
    if (!HasOpen())
        return;
    Peer& sender = Pick(index);
    // A slow reader whose own lines fill its queue waits for itself, and the core may cut it
    // before it reads what it sent: it reads what is due before it sends, as a client does.
    if (sender.slow)
        CatchUp(sender);
    const ssize_t sent = ::send(sender.fd, message.data(), size_t(message.size()), MSG_NOSIGNAL);
    Require(sent == message.size(), "a message goes out in one write");
    WaitUntil([&] { return Unconsumed(sender.fd) == 0; }, "the core reads every message");
    // The core may wait a moment for the rest of a line (one that ends inside a character);
    // a client keeps still longer than that, so that its next line is a message of its own.
    const MessageAssembly::Link link = SocketOptions::linkOf(sender.fd);
    const auto quiet =
        2 * MessageAssembly::duration(
                sender.segments.gapAfter(message.size(), Protocol::Server::unfinished(message),
                                         true, link),
                link);
    QElapsedTimer still;
    still.start();
    while (still.elapsed() < quiet.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (qsizetype offset = 0; offset < message.size(); offset += Connection::ReadChunk)
        Receive(sender,
                message.sliced(offset, qMin(Connection::ReadChunk, message.size() - offset)));
    Settle();
}

void ChatHarness::Receive(Peer& sender, QByteArrayView piece)
{
    if (piece.startsWith("CONNECT")) {
        const QByteArrayView name = piece.sliced(qMin<qsizetype>(piece.size(), 8));
        sender.name = Cp932::cutAtCharacter(name, Protocol::LongestName).toByteArray();
        Require(sender.name.size() == name.size() ||
                    sender.name.size() >= Protocol::LongestName - 1,
                "a long name loses at most the character that crosses the bound");
        sender.loggedIn = true;
        ++m_expectedLogLines;
        Broadcast("IN " + MemberList());
    } else if (piece.startsWith("MSG")) {
        const QByteArrayView text = piece.sliced(qMin<qsizetype>(piece.size(), 4));
        Broadcast("SEND " + sender.name + ": " + text.toByteArray());
    }
}

void ChatHarness::Close(unsigned index)
{
    AwaitCut();
    if (!HasOpen())
        return;
    Peer& peer = Pick(index);
    CatchUp(peer);
    Leave(peer);
}

void ChatHarness::Reset(unsigned index)
{
    AwaitCut();
    if (!HasOpen())
        return;
    Peer& peer = Pick(index);
    // Output left in the socket makes the close a reset; output the core still holds
    // may or may not fail its next send before the core reads the end of the stream.
    const int unread = Unread(peer.fd);
    const bool coreHoldsOutput = peer.received + unread < peer.expected.size();
    if (unread > 0)
        ++m_minClientErrors;
    if (unread > 0 || coreHoldsOutput)
        ++m_maxClientErrors;
    Leave(peer);
}

// The peer closes its end; the core must log it out before the next step.
void ChatHarness::Leave(const Peer& peer)
{
    const qsizetype openBefore = qsizetype(m_open.size());
    Drop(peer);
    WaitForLogout(openBefore);
    Settle();
}

void ChatHarness::ToggleSlow(unsigned index)
{
    AwaitCut();
    if (!HasOpen())
        return;
    Peer& peer = Pick(index);
    const bool anotherSlow = std::any_of(m_open.begin(), m_open.end(), [&](const auto& other) {
        return other->slow && other.get() != &peer;
    });
    if (!anotherSlow)
        peer.slow = !peer.slow;
    Settle();
}

void ChatHarness::Finish()
{
    AwaitCut();
    for (const auto& peer : m_open)
        peer->slow = false;
    Settle();
}

// Only logged-in connections hear chat and member lists; the core must never build a
// message that a reader's output bound could not hold.
void ChatHarness::Broadcast(const QByteArray& message)
{
    Require(message.size() <= m_core.limits().outputLimit,
            "no message the core sends is larger than a reader's output bound");
    for (const auto& peer : m_open) {
        if (peer->loggedIn)
            peer->expected.append(message);
    }
}

QByteArray ChatHarness::MemberList() const
{
    QByteArray list;
    for (const auto& peer : m_open) {
        if (!peer->loggedIn)
            continue;
        Require(peer->name.size() <= Protocol::LongestName,
                "no name in a member list is longer than 255 bytes");
        list.append(peer->name).append(',');
    }
    return list;
}

// Closes our end and forgets the connection. When it had logged in, everyone left is told
// who remains; one that never did leaves with a logout line that may be folded, and no word.
void ChatHarness::Drop(const Peer& peer)
{
    const bool wasMember = peer.loggedIn;
    const bool emptyName = peer.name.isEmpty();
    ::close(peer.fd);
    m_open.erase(std::find_if(m_open.begin(), m_open.end(),
                              [&](const auto& open) { return open.get() == &peer; }));
    if (emptyName)
        ++m_emptyLogouts;
    else
        ++m_expectedLogLines;
    if (wasMember)
        Broadcast("OUT " + MemberList());
}

void ChatHarness::WaitUntil(const std::function<bool()>& done, const char* what)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        Require(clock.elapsed() < StepDeadlineMs, what);
        QCoreApplication::processEvents();
    }
}

void ChatHarness::WaitForLogout(qsizetype openBefore)
{
    WaitUntil([&] { return m_core.connectionCount() < openBefore; },
              "the core logs out a connection whose peer has gone");
}

// Takes what has arrived and checks it against what is due; false when nothing had come.
bool ChatHarness::ReadFrom(Peer& peer)
{
    char chunk[64 * 1024];
    const ssize_t got = ::recv(peer.fd, chunk, sizeof chunk, 0);
    if (got <= 0)
        return false;
    Require(peer.loggedIn, "a connection that has not logged in hears nothing");
    const QByteArrayView due = QByteArrayView(peer.expected).sliced(peer.received);
    Require(due.startsWith(QByteArrayView(chunk, got)),
            "a connection receives what was sent while it was open, in order, and no more");
    peer.received += got;
    return true;
}

void ChatHarness::CatchUp(Peer& peer)
{
    WaitUntil(
        [&] {
            while (ReadFrom(peer)) {
            }
            return peer.received >= peer.expected.size();
        },
        "a reader gets everything that is due to it");
}

// The slow reader is the only one the core may close, and only once it was behind: then it
// missed more than high water's worth.
void ChatHarness::CollectOverflowed()
{
    for (const auto& open : m_open) {
        Peer& peer = *open;
        if (!peer.slow || !HungUp(peer.fd))
            continue;
        while (ReadFrom(peer)) {
        }
        Require(peer.expected.size() - peer.received > m_core.limits().highWater,
                "a connection is closed for its output only once it is behind");
        Drop(peer);
        return;
    }
}

// The core cuts a reader behind that reads nothing on a timer of its own, after its patience:
// before a step, so that the step's events come after that cut's, the harness waits for it.
void ChatHarness::AwaitCut()
{
    const auto& records = m_core.users().records();
    for (size_t index = 0; index < m_open.size() && index < records.size(); ++index) {
        if (!m_open[index]->slow || !records[index]->flow.behind)
            continue;
        const int fd = m_open[index]->fd;
        WaitUntil([&] { return HungUp(fd); }, "a reader behind that reads nothing is cut");
        CollectOverflowed();
        return;
    }
}

void ChatHarness::Settle()
{
    CollectOverflowed();
    WaitUntil(
        [this] {
            // Nothing else happens meanwhile: a cut now comes after all that is due.
            CollectOverflowed();
            bool caughtUp = true;
            for (const auto& peer : m_open) {
                if (peer->slow)
                    continue;
                while (ReadFrom(*peer)) {
                }
                caughtUp = caughtUp && peer->received >= peer->expected.size();
            }
            return caughtUp;
        },
        "every reader that keeps up gets everything that is due to it");
    Check();
}

void ChatHarness::Check() const
{
    Require(m_core.connectionCount() == qsizetype(m_open.size()),
            "the core holds exactly the open connections");
    Require(m_core.users().count() <= UserTable::Size, "one slot per open connection, at most 100");
    CheckPauses();

    QList<QByteArray> names;
    QStringList shown;
    for (const auto& peer : m_open) {
        Require(peer->slow || !HungUp(peer->fd), "the core keeps every connection that keeps up");
        if (!peer->loggedIn)
            continue;
        names.append(peer->name);
        shown.append(VisibleText::escape(Cp932::toUnicode(peer->name)));
    }
    Require(m_core.users().presentNames() == names,
            "the members are the open logged-in connections in accept order");
    Require(m_announced == shown, "the last member list announced is the current one");
    int clientErrors = m_clientErrors;
    for (const QString& event : m_errorEvents)
        clientErrors += int(m_core.repeats().pending(event));
    Require(clientErrors >= m_minClientErrors && clientErrors <= m_maxClientErrors,
            "a reset connection is reported or counted once, an orderly close never");
    Require(m_logLines == m_expectedLogLines,
            "every login and logout is one event of the log, whatever the name holds");
    Require(m_refusalsTold + int(m_core.repeats().pending(RefusedLine)) == m_refusals,
            "every refusal is a line of the log or counted in one");
    Require(m_emptyLogoutsTold + int(m_core.repeats().pending(AnonymousLogout)) == m_emptyLogouts,
            "every logout without a name is a line of the log or counted in one");
}

// Records and peers are both in accept order. Only the slow reader ever stops reading, so a
// connection may wait for nobody else, and only while it fills that reader; a budget's pause
// ends when the budget has refilled.
void ChatHarness::CheckPauses() const
{
    const auto& records = m_core.users().records();
    const auto now = FlowControl::Clock::now();
    for (size_t index = 0; index < records.size(); ++index) {
        const FlowControl::Peer& flow = records[index]->flow;
        for (quint64 reader : flow.blockedBy) {
            const auto slow = std::find_if(records.begin(), records.end(),
                                           [&](const auto& r) { return r->serial == reader; });
            Require(slow != records.end() && m_open[size_t(slow - records.begin())]->slow &&
                        (*slow)->flow.behind,
                    "a connection within its budget is paused only for the slow reader it fills");
        }
        Require(flow.pause != FlowControl::Pause::Budget ||
                    flow.pausedUntil + std::chrono::seconds(1) > now,
                "a connection within its budget is never paused for long");
    }
}
