#include "Connection.h"

#include "MemoryReturn.h"
#include "SocketPoller.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Wait = MessageAssembly::Wait;
using std::chrono::milliseconds;

constexpr qsizetype CompactThreshold = 64 * 1024;
constexpr milliseconds GatePatience{1000};
// A wait renewed this often for bytes behind a hole ends all the same: a peer whose lost
// segment never comes cannot hold a message for good.
constexpr int MostRenewals = 8;
// Output waiting behind a gate beyond this share of the output limit (64 KiB of 1 MiB) is a
// burst the peer takes in large reads anyway; well before a reader counts as behind.
constexpr qsizetype GateBacklogShare = 16;

// How often a gate asks whether the peer has acknowledged everything: about a round trip.
milliseconds acknowledgementPoll(const MessageAssembly::Link& link)
{
    return std::clamp(std::chrono::ceil<milliseconds>(link.roundTrip), milliseconds(1),
                      milliseconds(50));
}

bool wouldBlock(int code)
{
    return code == EAGAIN || code == EWOULDBLOCK || code == EINTR;
}

} // namespace

Connection::Connection(int fd, qsizetype outputLimit, QObject* parent)
    : Connection(fd, outputLimit, nullptr, parent)
{
}

Connection::Connection(int fd, qsizetype outputLimit, SocketPoller* poller, QObject* parent)
    : QObject(parent)
    , m_fd(fd)
    , m_outputLimit(outputLimit)
    , m_poller(poller != nullptr && poller->isValid() ? poller : nullptr)
    , m_assemblyTimer(new QTimer(this))
    , m_gateTimer(new QTimer(this))
{
    if (m_poller != nullptr) {
        m_watch = m_poller->watch(
            fd, [this] { readAvailable(); }, [this] { flushPending(); });
        m_poller->setReading(m_watch, true);
    } else {
        m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        setWriting(false);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &Connection::readAvailable);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &Connection::flushPending);
    }
    m_assemblyTimer->setSingleShot(true);
    connect(m_assemblyTimer, &QTimer::timeout, this, &Connection::waitRanOut);
    m_gateTimer->setSingleShot(true);
    connect(m_gateTimer, &QTimer::timeout, this, &Connection::gateTick);
}

Connection::~Connection()
{
    close();
}

qsizetype Connection::unacknowledgedBytes() const
{
    return m_fd >= 0 ? SocketOptions::unacknowledgedBytes(m_fd) : 0;
}

void Connection::setBoundedReads(bool bounded)
{
    m_boundedReads = bounded;
    m_assembly = MessageAssembly(bounded ? ReadChunk : LongestUnboundedMessage);
}

void Connection::setGrammar(const MessageAssembly::Grammar& incoming,
                            const MessageAssembly::Grammar& outgoing)
{
    m_incoming = incoming;
    m_outgoing = outgoing;
}

void Connection::setInputHeld(bool held)
{
    if (m_held == held)
        return;
    m_held = held;
    // A message being gathered still waits for its rest while held; what came in time waits
    // in the socket and joins it once reading goes on.
    updateReading();
}

void Connection::resetOnClose()
{
    SocketOptions::enableResetOnClose(m_fd);
}

void Connection::setKeepAlive(const std::optional<SocketOptions::KeepAlive>& keepAlive)
{
    if (m_fd < 0)
        return;
    if (keepAlive)
        SocketOptions::enableKeepAlive(m_fd, *keepAlive);
    else
        SocketOptions::disableKeepAlive(m_fd);
}

// The common case first and on its own: nothing waits, and the kernel takes it all.
Connection::SendResult Connection::send(QByteArrayView message)
{
    m_lastGap = milliseconds(0);
    if (pendingBytes() > 0 || !m_gates.empty() || m_halted || !isOpen())
        return queue(message);
    if (message.size() >= MessageAssembly::SmallestRepeatedSegment && unacknowledgedBytes() > 0) {
        // A lost segment of what went before would hold this message back and release both
        // into one read: it waits until the peer has the earlier output.
        m_gates.push_back({m_handedTotal, milliseconds(0)});
        gateReached();
        return queue(message);
    }
    const ssize_t sent = SocketOptions::sendNow(m_fd, message.data(), message.size());
    if (sent == message.size()) {
        m_handedTotal += sent;
        MessageAssembly::Link link;
        noteGap(gapFor(message, true, &link), link);
        return SendResult::Sent;
    }
    return keepRest(message, sent);
}

// Right after the send, whose errno it reads. The kernel may hold the end of what it took in
// a short segment: corked, it waits for the rest.
Connection::SendResult Connection::keepRest(QByteArrayView message, ssize_t sent)
{
    if (sent < 0 && !wouldBlock(errno)) {
        m_failure = {errno, "send"};
        return SendResult::Failed;
    }
    const qsizetype taken = qMax<ssize_t>(sent, 0);
    const QByteArrayView rest = message.sliced(taken);
    if (rest.size() > m_outputLimit)
        return SendResult::OverLimit;
    m_handedTotal += taken;
    m_pending = rest.toByteArray();
    m_pendingOffset = 0;
    m_corked = true;
    SocketOptions::setCorked(m_fd, true);
    MessageAssembly::Link link;
    noteGap(gapFor(message, false, &link), link);
    setWriting(true);
    return SendResult::Sent;
}

// Behind what already waits, so that the order stays.
Connection::SendResult Connection::queue(QByteArrayView message)
{
    if (m_halted || !isOpen())
        return SendResult::Sent;
    if (pendingBytes() + message.size() > m_outputLimit)
        return SendResult::OverLimit;
    // Right behind a gate it leaves alone once the gate opens; behind other output it is
    // cut together with that, unless it is long enough to wait for the peer to have that
    // output first, as send() does.
    const qint64 streamEnd = m_handedTotal + pendingBytes();
    bool behindGate = !m_gates.empty() && m_gates.back().end == streamEnd;
    if (!behindGate && pendingBytes() > 0 &&
        message.size() >= MessageAssembly::SmallestRepeatedSegment) {
        m_gates.push_back({streamEnd, milliseconds(0)});
        behindGate = true;
    }
    m_pending.append(message);
    MessageAssembly::Link link;
    noteGap(gapFor(message, behindGate, &link), link);
    if (m_gates.empty() || m_gates.front().end > m_handedTotal)
        setWriting(true);
    else if (pendingBytes() > m_outputLimit / GateBacklogShare)
        openGates(); // a burst: what waits goes out together, gate or not
    return SendResult::Sent;
}

// The socket is asked only for messages long enough to matter.
MessageAssembly::Wait Connection::gapFor(QByteArrayView message, bool alone,
                                         MessageAssembly::Link* link)
{
    const bool unfinished = m_outgoing.unfinished != nullptr && m_outgoing.unfinished(message);
    if (SentSegments::needsLink(message.size(), unfinished))
        *link = SocketOptions::linkOf(m_fd);
    return m_sent.gapAfter(message.size(), unfinished, alone, *link);
}

// The message just taken ends where the stream taken so far ends.
void Connection::noteGap(Wait gap, const MessageAssembly::Link& link)
{
    if (gap == Wait::None)
        return;
    const qint64 end = m_handedTotal + pendingBytes();
    m_lastGap = 2 * MessageAssembly::duration(gap, link);
    m_gates.push_back({end, m_lastGap});
    if (m_gates.size() == 1 && end == m_handedTotal)
        gateReached();
}

// Everything up to the gate is in the kernel: first the peer acknowledges it, then it gets
// its silence. A peer that takes longer than that to acknowledge, or a burst that piles up
// behind the gate, means the peer takes what follows together with the message anyway: the
// gate opens without a silence.
void Connection::gateReached()
{
    if (m_corked) {
        m_corked = false;
        SocketOptions::setCorked(m_fd, false);
    }
    setWriting(false);
    m_gateAcknowledged = false;
    m_gateGivesUpAt =
        std::chrono::steady_clock::now() + std::max(GatePatience, 2 * m_gates.front().silence);
    m_gateTimer->start(acknowledgementPoll(SocketOptions::linkOf(m_fd)));
}

void Connection::gateTick()
{
    if (m_gates.empty() || !isOpen() || m_halted)
        return;
    if (m_gateAcknowledged) {
        m_gates.pop_front();
        afterGate();
        return;
    }
    if (std::chrono::steady_clock::now() >= m_gateGivesUpAt) {
        openGates();
        return;
    }
    if (unacknowledgedBytes() > 0) {
        m_gateTimer->start(acknowledgementPoll(SocketOptions::linkOf(m_fd)));
        return;
    }
    m_gateAcknowledged = true;
    m_gateTimer->start(m_gates.front().silence);
}

// The peer is behind: the messages that wait behind this gate go out together, and so do
// those behind the next ones, whose silences were reckoned for a peer that keeps up.
void Connection::openGates()
{
    m_gateTimer->stop();
    m_gates.clear();
    afterGate();
}

void Connection::afterGate()
{
    if (!m_gates.empty() && m_gates.front().end == m_handedTotal)
        gateReached();
    else if (pendingBytes() > 0)
        setWriting(true);
}

void Connection::halt()
{
    if (m_halted || m_state == State::Closed)
        return;
    m_halted = true;
    stopEvents();
    dropPending();
    m_gates.clear();
}

void Connection::close()
{
    if (m_state == State::Closed)
        return;
    // What waits only for a gate's silence is not lost with the connection: the kernel takes
    // what it can, and delivers it before the end.
    if (!m_halted && m_fd >= 0 && !m_gates.empty() && pendingBytes() > 0)
        SocketOptions::sendNow(m_fd, m_pending.constData() + m_pendingOffset, pendingBytes());
    if (const int fd = detach(); fd >= 0)
        ::close(fd);
}

// Closed from here on, whoever goes on with the descriptor.
int Connection::detach()
{
    m_state = State::Closed;
    stopEvents();
    if (m_poller != nullptr)
        m_poller->unwatch(m_watch);
    m_poller = nullptr;
    const int fd = m_fd;
    m_fd = -1;
    dropPending();
    m_gates.clear();
    return fd;
}

int Connection::release(Carried* carried)
{
    if (m_state == State::Closed)
        return -1;
    carried->pendingOutput =
        m_halted ? QByteArray() : m_pending.sliced(m_pendingOffset, pendingBytes());
    carried->partialInput = m_assembly.take();
    if (m_corked)
        SocketOptions::setCorked(m_fd, false);
    m_corked = false;
    return detach();
}

void Connection::resume(const Carried& carried)
{
    if (!isOpen() || m_halted)
        return;
    if (!carried.pendingOutput.isEmpty()) {
        m_pending = carried.pendingOutput;
        m_pendingOffset = 0;
        setWriting(true);
    }
    if (carried.partialInput.isEmpty())
        return;
    // Gathered at once, so that what the socket holds joins it in order; handed on only from
    // the event loop, as any message is.
    m_link = SocketOptions::linkOf(m_fd);
    const Wait wait = m_assembly.add(carried.partialInput, m_link, m_incoming);
    if (wait == Wait::None)
        QTimer::singleShot(0, this, [this] { deliverAssembled(); });
    else
        startWait(wait);
}

void Connection::readAvailable()
{
    if (m_held)
        noticeClose();
    else if (m_boundedReads)
        readBounded();
    else
        readEverything();
}

// Held input stays in the socket; only a FIN with nothing before it is taken. Data before
// it waits until the hold ends, and reading rests until then.
void Connection::noticeClose()
{
    char byte;
    const ssize_t got = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0)
        setReading(false);
    else
        endOfInput(got);
}

// One recv of at most what completes a message of ReadChunk: a longer message arrives in
// pieces, each handled as a message of its own.
void Connection::readBounded()
{
    char chunk[ReadChunk];
    const ssize_t got = ::recv(m_fd, chunk, size_t(m_assembly.room()), 0);
    if (got <= 0) {
        endOfInput(got);
        return;
    }
    take(QByteArrayView(chunk, got));
}

// One recv takes what is there; only a full buffer means more may wait, and then the rest
// of what is available at this moment joins it.
void Connection::readEverything()
{
    m_readBuffer.resize(ReadChunk);
    qsizetype used = 0;
    for (;;) {
        const ssize_t got =
            ::recv(m_fd, m_readBuffer.data() + used, size_t(m_readBuffer.size() - used), 0);
        if (got > 0) {
            used += got;
            int more = 0;
            if (used < m_readBuffer.size() || ::ioctl(m_fd, FIONREAD, &more) < 0 || more <= 0)
                break;
            m_readBuffer.resize(used + more);
            continue;
        }
        if (used > 0)
            break; // what came is one message; a close or an error shows on the next read
        endOfInput(got);
        return;
    }
    take(QByteArrayView(m_readBuffer.constData(), used));
    if (m_readBuffer.capacity() > ReadChunk) {
        MemoryReturn::noteReleased(m_readBuffer.capacity());
        m_readBuffer.resize(ReadChunk);
        m_readBuffer.squeeze(); // a burst does not keep its memory for the connection's life
    }
}

// A read that is a whole message by itself is handed on as it is, without a copy; the
// pieces of a message that TCP cut are gathered first. Soon after a wait that ran out, what
// comes continues the message it ended, whatever it begins with.
void Connection::take(QByteArrayView bytes)
{
    m_assemblyTimer->stop();
    if (m_assembly.isEmpty())
        m_continuing = std::chrono::steady_clock::now() < m_continueUntil;
    if (m_assembly.isEmpty() && !m_continuing) {
        m_previous = QByteArray();
        if (isWholeAlready(bytes)) {
            emit received(this, bytes);
            return;
        }
    } else {
        m_link = SocketOptions::linkOf(m_fd);
    }
    m_renewals = 0;
    const Wait wait = m_assembly.add(bytes, m_link, m_incoming);
    if (wait == Wait::None)
        deliverAssembled();
    else
        startWait(wait);
}

// A read too short to end on a segment, and complete by the grammar, asks the socket nothing;
// otherwise the link is read here, for the wait.
bool Connection::isWholeAlready(QByteArrayView bytes)
{
    const bool unfinished = m_incoming.unfinished != nullptr && m_incoming.unfinished(bytes);
    if (bytes.size() < MessageAssembly::SmallestSegment && !unfinished)
        return true;
    m_link = SocketOptions::linkOf(m_fd);
    return m_assembly.waitForFirst(bytes, m_link, m_incoming) == Wait::None;
}

// Acknowledged at once, the peer learns that its segments came, and a peer that holds its
// short last segment back until then sends it.
void Connection::startWait(Wait wait)
{
    m_wait = wait;
    SocketOptions::acknowledgeAtOnce(m_fd);
    m_assemblyTimer->start(MessageAssembly::duration(m_wait, m_link));
}

// Bytes behind a hole are the rest on its way: the wait starts again. A hold does not stop
// the wait: a message whose rest did not come in time is handed on all the same.
void Connection::waitRanOut()
{
    if (m_renewals < MostRenewals && SocketOptions::holdsBytesBehindHole(m_fd)) {
        ++m_renewals;
        m_link = SocketOptions::linkOf(m_fd);
        startWait(m_wait);
        return;
    }
    if (m_held && SocketOptions::readableBytes(m_fd) > 0)
        return; // its rest came in time, and is read when the hold ends
    deliverAssembled(true);
}

// The message is taken out first: the slot may close this connection.
void Connection::deliverAssembled(bool ranOut)
{
    m_assemblyTimer->stop();
    if (m_assembly.isEmpty())
        return;
    QByteArray message = m_assembly.take();
    if (m_continuing && m_incoming.continuation != nullptr)
        message = m_incoming.continuation(m_previous, message);
    m_continuing = false;
    if (ranOut) {
        m_previous = message;
        m_continueUntil =
            std::chrono::steady_clock::now() + MessageAssembly::duration(m_wait, m_link) / 2;
    } else {
        m_previous = QByteArray();
        m_continueUntil = {};
    }
    if (!message.isEmpty())
        emit received(this, message);
}

void Connection::endOfInput(qsizetype got)
{
    if (got == 0) {
        // What came before the FIN is a message; the socket can still take our last words.
        deliverAssembled();
        if (m_state != State::Open || m_halted)
            return;
        setReading(false);
        m_state = State::PeerClosed;
        emit peerClosed(this);
    } else if (!wouldBlock(errno)) {
        fail(errno, "recv");
    }
}

void Connection::updateReading()
{
    if (m_state == State::Open && !m_halted)
        setReading(true);
}

// Up to the next gate, if there is one.
void Connection::flushPending()
{
    qsizetype most = pendingBytes();
    if (!m_gates.empty())
        most = qMin<qsizetype>(most, m_gates.front().end - m_handedTotal);
    if (most <= 0) {
        setWriting(false);
        return;
    }
    const ssize_t sent =
        SocketOptions::sendNow(m_fd, m_pending.constData() + m_pendingOffset, most);
    if (sent < 0) {
        if (!wouldBlock(errno))
            fail(errno, "send");
        return;
    }
    m_pendingOffset += sent;
    m_handedTotal += sent;
    if (pendingBytes() == 0) {
        dropPending();
        setWriting(false);
    } else if (m_pendingOffset > CompactThreshold && m_pendingOffset > pendingBytes()) {
        // Give back what was sent once it outweighs what still waits.
        const qsizetype before = m_pending.capacity();
        m_pending.remove(0, m_pendingOffset);
        m_pending.squeeze();
        m_pendingOffset = 0;
        MemoryReturn::noteReleased(before - m_pending.capacity());
    }
    if (!m_gates.empty() && m_gates.front().end == m_handedTotal)
        gateReached();
    else if (pendingBytes() == 0 && m_corked) {
        m_corked = false;
        SocketOptions::setCorked(m_fd, false);
    }
    if (sent > 0)
        emit written(this, qsizetype(sent));
}

void Connection::dropPending()
{
    MemoryReturn::noteReleased(m_pending.capacity());
    m_pending = QByteArray();
    m_pendingOffset = 0;
}

// Only the first failure counts; the owner hears of it once and drops the connection.
void Connection::fail(int code, const char* api)
{
    m_failure = {code, api};
    if (m_halted || m_state == State::Closed)
        return;
    halt();
    emit failed(this);
}

void Connection::stopEvents()
{
    stopReading();
    setWriting(false);
    m_gateTimer->stop();
}

void Connection::setReading(bool on)
{
    if (m_poller != nullptr)
        m_poller->setReading(m_watch, on);
    else if (m_readNotifier != nullptr)
        m_readNotifier->setEnabled(on);
}

void Connection::setWriting(bool on)
{
    if (m_poller != nullptr)
        m_poller->setWriting(m_watch, on);
    else if (m_writeNotifier != nullptr)
        m_writeNotifier->setEnabled(on);
}

// A message still being gathered is dropped with the input that did not come.
void Connection::stopReading()
{
    setReading(false);
    m_assemblyTimer->stop();
    m_assembly.take();
    m_previous = QByteArray();
    m_continuing = false;
}
