#include "Connection.h"

#include "MemoryReturn.h"
#include "SocketPoller.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qsizetype CompactThreshold = 64 * 1024;
// Below the smallest MSS TCP allows, a read cannot end on a segment boundary.
constexpr qsizetype SmallestSegment = 88;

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
    m_assemblyTimer->setInterval(RestOfMessageWait);
    connect(m_assemblyTimer, &QTimer::timeout, this, &Connection::deliverAssembled);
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

void Connection::setInputHeld(bool held)
{
    if (m_held == held)
        return;
    m_held = held;
    // The rest of a message being gathered waits in the socket while held: the wait for it
    // starts again when reading does.
    if (held)
        m_assemblyTimer->stop();
    else if (!m_assembly.isEmpty())
        m_assemblyTimer->start();
    updateReading();
}

void Connection::resetOnClose()
{
    SocketOptions::enableResetOnClose(m_fd);
}

// The common case first and on its own: nothing waits, and the kernel takes it all.
Connection::SendResult Connection::send(QByteArrayView message)
{
    if (pendingBytes() > 0 || m_halted || !isOpen())
        return queue(message);
    const ssize_t sent = SocketOptions::sendNow(m_fd, message.data(), message.size());
    if (sent == message.size())
        return SendResult::Sent;
    return keepRest(message, sent);
}

// Right after the send, whose errno it reads.
Connection::SendResult Connection::keepRest(QByteArrayView message, ssize_t sent)
{
    if (sent < 0 && !wouldBlock(errno)) {
        m_failure = {errno, "send"};
        return SendResult::Failed;
    }
    const QByteArrayView rest = message.sliced(qMax<ssize_t>(sent, 0));
    if (rest.size() > m_outputLimit)
        return SendResult::OverLimit;
    m_pending = rest.toByteArray();
    m_pendingOffset = 0;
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
    m_pending.append(message);
    return SendResult::Sent;
}

void Connection::halt()
{
    if (m_halted || m_state == State::Closed)
        return;
    m_halted = true;
    stopEvents();
    dropPending();
}

void Connection::close()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    stopEvents();
    if (m_poller != nullptr)
        m_poller->unwatch(m_watch);
    m_poller = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    dropPending();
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
// pieces of a message that TCP cut are gathered first.
void Connection::take(QByteArrayView bytes)
{
    m_assemblyTimer->stop();
    const int segment = bytes.size() >= SmallestSegment ? SocketOptions::fullSegmentSize(m_fd) : 0;
    if (m_assembly.isEmpty() && m_assembly.completes(bytes, segment)) {
        emit received(this, bytes);
        return;
    }
    if (m_assembly.add(bytes, segment) == MessageAssembly::Next::Wait)
        m_assemblyTimer->start();
    else
        deliverAssembled();
}

// The message is taken out first: the slot may close this connection.
void Connection::deliverAssembled()
{
    m_assemblyTimer->stop();
    if (m_assembly.isEmpty())
        return;
    const QByteArray message = m_assembly.take();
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

void Connection::flushPending()
{
    const ssize_t sent =
        SocketOptions::sendNow(m_fd, m_pending.constData() + m_pendingOffset, pendingBytes());
    if (sent < 0) {
        if (!wouldBlock(errno))
            fail(errno, "send");
        return;
    }
    m_pendingOffset += sent;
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
}
