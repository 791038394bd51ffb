#include "HostilePeers.h"

#include "Protocol.h"
#include "SocketOptions.h"
#include "Sockets.h"
#include "Waits.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 Port = 8139;

} // namespace

RawSocket::RawSocket(int receiveBuffer, quint32 source)
    : fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
{
    if (source != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(source);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    }
    ConnectToLoopback(fd, Port, receiveBuffer);
}

void RawSocket::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void RawSocket::limitSendBuffer(int bytes)
{
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// The kernel's queues tell this process no event.
bool RawSocket::sendNow(const QByteArray& bytes)
{
    output = bytes;
    sent = 0;
    return PollUntil([&] { return pump() && sent == output.size(); });
}

bool RawSocket::pump()
{
    while (sent < output.size()) {
        const ssize_t done = ::send(fd, output.constData() + sent, size_t(output.size() - sent),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        sent += done;
    }
    return true;
}

bool RawSocket::drain()
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            received += got;
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

int RawSocket::unacknowledged() const
{
    return UnacknowledgedBytes(fd);
}

bool RawSocket::wasClosed()
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && !drain();
}

SlowReader::SlowReader(double rate)
    : bytesPerSecond(rate)
    , socket(16 * 1024)
{
    QObject::connect(&timer, &QTimer::timeout, [this] { read(); });
    clock.start();
    timer.start(5);
}

void SlowReader::read()
{
    const qsizetype allowed = qsizetype(double(clock.elapsed()) * bytesPerSecond / 1000.0);
    char buffer[16384];
    while (connected && received.size() < allowed) {
        const size_t want = size_t(qMin<qsizetype>(sizeof buffer, allowed - received.size()));
        const ssize_t got = ::recv(socket.fd, buffer, want, MSG_DONTWAIT);
        if (got > 0) {
            received.append(buffer, got);
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            connected = false;
            cutAfterMs = clock.elapsed();
        }
        break;
    }
}

Chatter::Chatter(int sendBuffer)
{
    if (sendBuffer > 0)
        socket.limitSendBuffer(sendBuffer);
    QObject::connect(&reads, &QSocketNotifier::activated, [this] { socket.drain(); });
}

bool Chatter::isTaken()
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &length);
    if (socket.sent != socket.output.size() || socket.unacknowledged() != 0 ||
        UnreadBytes(Port, ntohs(local.sin_port)) != 0)
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (m_line != socket.output) {
        m_line = socket.output;
        const MessageAssembly::Link link = SocketOptions::linkOf(socket.fd);
        const auto gap =
            m_segments.gapAfter(m_line.size(), Protocol::Server::unfinished(m_line), true, link);
        m_quietUntil = now + 2 * MessageAssembly::duration(gap, link);
    }
    return now >= m_quietUntil;
}
