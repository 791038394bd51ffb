/*
 * Thin wrappers over the Linux socket calls that the connections rest on; they keep no state, and
 * work on a descriptor that the caller owns. Those that open a socket or change its blocking mode
 * report errno and the name of the call through Failure. The option setters ignore a refusal,
 * since the connection works without the option. The queries about a socket's state answer zero,
 * false or an empty Link when the kernel does not tell.
 */
#include "SocketOptions.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SocketOptions {

// Returns the listening descriptor, which the caller must close, or -1 with failure filled in.
// errno is stored before close(), which may overwrite it.
int openListener(quint16 port, int backlog, Failure* failure)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *failure = {errno, "socket"};
        return -1;
    }
    // Lets a restarted server listen again while old connections linger in TIME_WAIT;
    // on Linux it never lets two listeners share the port. Without it the bind below may
    // fail, and says so.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        *failure = {errno, "bind"};
        ::close(fd);
        return -1;
    }
    if (::listen(fd, backlog) < 0) {
        *failure = {errno, "listen"};
        ::close(fd);
        return -1;
    }
    return fd;
}

// The address is in host byte order. The descriptor returned may still be connecting: once it
// turns writable, connectResult() tells how that went.
int startConnect(quint32 ipv4Address, quint16 port, Failure* failure)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *failure = {errno, "socket"};
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipv4Address);
    address.sin_port = htons(port);
    // On a non-blocking socket EINPROGRESS means that the handshake has begun, so it counts as
    // success here.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 &&
        errno != EINPROGRESS) {
        *failure = {errno, "connect"};
        ::close(fd);
        return -1;
    }
    return fd;
}

// Zero means no error, which is also the answer while the handshake still runs. Reading SO_ERROR
// clears it, so a second call no longer sees the same error.
int connectResult(int fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
        return errno;
    return error;
}

bool setNonBlocking(int fd, Failure* failure)
{
    // The flags are read first because F_SETFL replaces the whole set.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0)
        return true;
    *failure = {errno, "fcntl"};
    return false;
}

void enableTcpNoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void boundKernelBuffers(int fd, int bytes)
{
    // Linux doubles the size it is given, to cover its own bookkeeping: for 65536, 32768 is asked
    // and 65536 results, within the system's limits. The bound holds for each direction
    // separately.
    const int asked = bytes / 2;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
}

ssize_t sendNow(int fd, const char* data, qsizetype size)
{
    // Without MSG_NOSIGNAL, writing to a broken connection would raise SIGPIPE and by default end
    // the process. The kernel may take less than size.
    return ::send(fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void enableResetOnClose(int fd)
{
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

qsizetype unacknowledgedBytes(int fd)
{
    int bytes = 0;
    // SIOCOUTQ also counts bytes that are queued but not yet sent.
    return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? qsizetype(bytes) : 0;
}

MessageAssembly::Link linkOf(int fd)
{
    // Zeroed first, because an older kernel fills in only the fields it knows; a shortest round
    // trip of zero makes MessageAssembly::duration() use the smoothed one.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return {};
    return {int(info.tcpi_rcv_mss), int(info.tcpi_snd_mss),
            std::chrono::microseconds(info.tcpi_rtt), std::chrono::microseconds(info.tcpi_min_rtt)};
}

qsizetype readableBytes(int fd)
{
    int readable = 0;
    return ::ioctl(fd, FIONREAD, &readable) == 0 ? qsizetype(readable) : 0;
}

// The receive memory counts the queue of bytes out of order as well as the readable ones.
bool holdsBytesBehindHole(int fd)
{
    std::uint32_t memory[SK_MEMINFO_VARS]{};
    socklen_t size = sizeof memory;
    int readable = 0;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &size) != 0 ||
        ::ioctl(fd, FIONREAD, &readable) != 0)
        return false;
    // With readable bytes present the memory could be theirs alone, so the answer is then false
    // even if a hole exists.
    return readable == 0 && memory[SK_MEMINFO_RMEM_ALLOC] > 0;
}

void acknowledgeAtOnce(int fd)
{
    // The kernel may leave this mode by itself, so one call does not last for the connection's
    // life.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void setCorked(int fd, bool corked)
{
    const int on = corked ? 1 : 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

// Stops at the first option the socket refuses.
void enableKeepAlive(int fd, const KeepAlive& keepAlive)
{
    const int on = 1;
    // Probes cover only an idle connection; this timeout also fails one whose sent data stays
    // unacknowledged. Idle 60, interval 10 and 3 probes give 90 seconds, so 90000 ms.
    const unsigned userTimeoutMs =
        unsigned(keepAlive.idleSeconds + keepAlive.intervalSeconds * keepAlive.probeCount) * 1000u;
    [[maybe_unused]] const bool allTaken =
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAlive.idleSeconds,
                     sizeof keepAlive.idleSeconds) == 0 &&
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAlive.intervalSeconds,
                     sizeof keepAlive.intervalSeconds) == 0 &&
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepAlive.probeCount,
                     sizeof keepAlive.probeCount) == 0 &&
        ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs) == 0;
}

void disableKeepAlive(int fd)
{
    const int off = 0;
    // Zero brings back the system's own timeout.
    const unsigned systemTimeout = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &systemTimeout, sizeof systemTimeout);
}

// Returns host byte order, or 0 when there is no peer or it is not AF_INET.
quint32 peerIPv4Address(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.ss_family != AF_INET)
        return 0;
    return ntohl(reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr);
}

QString failureText(const Failure& failure)
{
    return QStringLiteral("Windows ソケットエラー： %1 (%2) [API '%3']")
        .arg(QString::fromLocal8Bit(std::strerror(failure.code)))
        .arg(failure.code)
        .arg(QString::fromLatin1(failure.api));
}

} // namespace SocketOptions
