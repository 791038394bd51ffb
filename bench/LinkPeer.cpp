/*
 * Ties a connected socket to a context object whose thread does all the connection's work. Opening
 * dials on the caller's thread, then builds the connection on the context's; sends are passed to
 * that thread, and received bytes come back through take, which stores them under the lock that
 * the queries also hold. A peer must be opened successfully before anything is sent.
 */
#include "LinkPeer.h"

#include "Connection.h"
#include "SocketOptions.h"

#include <QMutexLocker>
#include <QThread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Far above what a paste and the lines beside it need.
constexpr qsizetype OutputLimit = 4 * 1024 * 1024;

int Dial(quint32 server, quint16 port)
{
    SocketOptions::Failure failure;
    const int fd = SocketOptions::startConnect(server, port, &failure);
    if (fd < 0)
        return -1;
    pollfd writable{fd, POLLOUT, 0};
    // A failed connect also makes the socket writable, so its result is asked for separately.
    if (::poll(&writable, 1, 5000) != 1 || SocketOptions::connectResult(fd) != 0) {
        ::close(fd);
        return -1;
    }
    SocketOptions::enableTcpNoDelay(fd);
    return fd;
}

} // namespace

LinkPeer::LinkPeer(QByteArray name, Judge judge)
    : m_name(std::move(name))
    , m_judge(std::move(judge))
{
}

// The connection goes on its own thread, before that thread ends.
LinkPeer::~LinkPeer()
{
    if (m_thread) {
        // The context is released so that it can be deleted on its own thread, whose event loop
        // must still run for that. Without a thread, the member's destructor deletes it on the
        // caller's.
        QObject* context = m_context.release();
        QMetaObject::invokeMethod(
            context, [context] { delete context; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
    }
}

bool LinkPeer::open(quint32 server, quint16 port, bool ownThread)
{
    m_fd = Dial(server, port);
    if (m_fd < 0)
        return false;
    m_context = std::make_unique<QObject>();
    if (ownThread) {
        m_thread = std::make_unique<QThread>();
        m_context->moveToThread(m_thread.get());
        m_thread->start();
    }
    // The descriptor stays ours to ask TCP_INFO of; the connection closes it.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            m_connection = new Connection(m_fd, OutputLimit, m_context.get());
            QObject::connect(m_connection, &Connection::received, m_context.get(),
                             [this](Connection*, QByteArrayView bytes) { take(bytes); });
        },
        ownThread ? Qt::BlockingQueuedConnection : Qt::DirectConnection);
    return true;
}

void LinkPeer::send(const QByteArray& message)
{
    QMetaObject::invokeMethod(m_context.get(), [this, message] {
        const qsizetype before = m_connection->pendingBytes();
        m_connection->send(message);
        // Growth means some of the message stayed behind: with nothing pending, a 60000-byte
        // message of which 40000 are taken leaves 20000 and counts once.
        m_partialSends += m_connection->pendingBytes() > before;
    });
}

void LinkPeer::take(QByteArrayView bytes)
{
    // Timed before the lock, so waiting for a query to finish does not make the arrival look
    // later.
    const Clock::time_point now = Clock::now();
    const QMutexLocker locker(&m_lock);
    m_stream.append(bytes);
    m_lastArrival = now;
    // The judge runs with the lock held and must not call this peer's locking queries.
    if (m_judge)
        m_arrivals.push_back(m_judge(bytes, now));
}

qsizetype LinkPeer::receivedBytes() const
{
    const QMutexLocker locker(&m_lock);
    return m_stream.size();
}

bool LinkPeer::hasReceived(const QByteArray& bytes, qsizetype from) const
{
    const QMutexLocker locker(&m_lock);
    return m_stream.indexOf(bytes, from) >= 0;
}

double LinkPeer::quietMs() const
{
    const QMutexLocker locker(&m_lock);
    // Before the first byte, quiet is counted from the peer's construction.
    return std::chrono::duration<double, std::milli>(Clock::now() - m_lastArrival).count();
}

std::vector<LinkPeer::Arrival> LinkPeer::arrivals() const
{
    const QMutexLocker locker(&m_lock);
    return m_arrivals;
}

bool LinkPeer::tcpInfo(tcp_info* info) const
{
    socklen_t size = sizeof *info;
    return m_fd >= 0 && ::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, info, &size) == 0;
}

quint16 LinkPeer::localPort() const
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}
