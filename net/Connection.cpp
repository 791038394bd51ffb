#include "Connection.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qsizetype ReadChunk = 64 * 1024;
constexpr qsizetype CompactThreshold = 64 * 1024;

bool wouldBlock(int code)
{
    return code == EAGAIN || code == EWOULDBLOCK || code == EINTR;
}

} // namespace

Connection::Connection(int fd, quint64 serial, qsizetype outputLimit, QObject* parent)
    : QObject(parent)
    , m_fd(fd)
    , m_serial(serial)
    , m_outputLimit(outputLimit)
    , m_readNotifier(new QSocketNotifier(fd, QSocketNotifier::Read, this))
    , m_writeNotifier(new QSocketNotifier(fd, QSocketNotifier::Write, this))
{
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Connection::readAvailable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &Connection::flushPending);
}

Connection::~Connection()
{
    close();
}

Connection::SendResult Connection::send(QByteArrayView message)
{
    if (!isOpen())
        return SendResult::Sent;
    if (pendingBytes() > 0) {
        if (pendingBytes() + message.size() > m_outputLimit)
            return SendResult::OverLimit;
        m_pending.append(message);
        return SendResult::Sent;
    }
    const ssize_t sent =
        ::send(m_fd, message.data(), size_t(message.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && !wouldBlock(errno)) {
        m_failure = {errno, "send"};
        return SendResult::Failed;
    }
    const QByteArrayView rest = message.sliced(qMax<ssize_t>(sent, 0));
    if (rest.isEmpty())
        return SendResult::Sent;
    if (rest.size() > m_outputLimit)
        return SendResult::OverLimit;
    m_pending = rest.toByteArray();
    m_pendingOffset = 0;
    m_writeNotifier->setEnabled(true);
    return SendResult::Sent;
}

void Connection::close()
{
    if (!isOpen())
        return;
    stopEvents();
    ::close(m_fd);
    m_fd = -1;
    m_pending.clear();
    m_pendingOffset = 0;
}

bool Connection::beginDisconnectHandling()
{
    if (m_disconnectHandled)
        return false;
    m_disconnectHandled = true;
    return true;
}

// One recv takes what is there; only a full buffer means more may wait, and then the rest
// of what is available at this moment joins it.
void Connection::readAvailable()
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
        if (got == 0) {
            // The peer sent FIN; the socket can still take our last words.
            m_readNotifier->setEnabled(false);
            emit peerClosed(this);
        } else if (!wouldBlock(errno)) {
            fail(errno, "recv");
        }
        return;
    }
    emit received(this, QByteArrayView(m_readBuffer.constData(), used));
    if (m_readBuffer.capacity() > ReadChunk) {
        m_readBuffer.resize(ReadChunk);
        m_readBuffer.squeeze(); // a burst does not keep its memory for the connection's life
    }
}

void Connection::flushPending()
{
    const ssize_t sent = ::send(m_fd, m_pending.constData() + m_pendingOffset,
                                size_t(pendingBytes()), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        if (!wouldBlock(errno))
            fail(errno, "send");
        return;
    }
    m_pendingOffset += sent;
    if (pendingBytes() > 0) {
        // Give back what was sent once it outweighs what still waits.
        if (m_pendingOffset > CompactThreshold && m_pendingOffset > pendingBytes()) {
            m_pending.remove(0, m_pendingOffset);
            m_pendingOffset = 0;
        }
        return;
    }
    m_pending.clear();
    m_pendingOffset = 0;
    m_writeNotifier->setEnabled(false);
}

void Connection::fail(int code, const char* api)
{
    m_failure = {code, api};
    stopEvents();
    emit failed(this);
}

void Connection::stopEvents()
{
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
}
