/*
 * Wraps one loopback TCP socket in direct system calls, so that a test decides when bytes are read
 * and how the connection ends.
 */
#include "RawPeer.h"

#include "Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

RawPeer::RawPeer(quint16 port, int receiveBuffer)
    : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    , m_connected(ConnectToLoopback(m_fd, port, receiveBuffer))
{
}

RawPeer::~RawPeer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void RawPeer::send(const QByteArray& bytes)
{
    ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
}

void RawPeer::reset()
{
    // Lingering switched on with a time of zero makes close() drop unsent data and send an RST.
    const linger abortive{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(m_fd);
    // Keeps the destructor from closing a number that may by then belong to another descriptor.
    m_fd = -1;
}

void RawPeer::shutdownWrite()
{
    ::shutdown(m_fd, SHUT_WR);
}

bool RawPeer::poll()
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            m_received.append(buffer, got);
            continue;
        }
        // An empty queue means still open; a result of 0 is the peer's FIN and, like other errors,
        // gives false.
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}
