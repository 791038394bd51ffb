#pragma once

#include "MessageAssembly.h"

#include <QString>
#include <QtGlobal>

#include <sys/types.h>

// One function per socket chore, on native descriptors.
namespace SocketOptions {

struct Failure {
    int code = 0;         // errno
    const char* api = ""; // the call that failed: "socket", "bind", "listen", "send", "recv"
};

// An IPv4 listening socket on every local address, non-blocking, or -1 and the failure.
int openListener(quint16 port, int backlog, Failure* failure);

// A non-blocking IPv4 TCP socket that has started connecting to address:port. Returns -1
// and the failure when no socket could be made or the system refused at once.
int startConnect(quint32 ipv4Address, quint16 port, Failure* failure);

// The outcome of a non-blocking connect once the socket is writable: 0 or an errno.
int connectResult(int fd);

// False and the failure when the descriptor's flags cannot be read or set.
bool setNonBlocking(int fd, Failure* failure);
// Best effort, like the keepalive below: a socket that refuses it (not TCP) still works.
void enableTcpNoDelay(int fd);

// Bounds the kernel's send and receive buffers of the socket so that each holds at most
// bytes, as getsockopt() reports it (Linux doubles what is set, for its bookkeeping); it
// also ends the kernel's growing them on its own. Best effort, like TCP_NODELAY.
void boundKernelBuffers(int fd, int bytes);

// A later close() drops unsent output at once and sends a reset (SO_LINGER of zero).
void enableResetOnClose(int fd);

// One send that neither blocks nor raises SIGPIPE; errno tells why it failed.
ssize_t sendNow(int fd, const char* data, qsizetype size);

// Output the kernel holds for the connection that the peer has not acknowledged yet; 0 when
// the socket does not say.
qsizetype unacknowledgedBytes(int fd);

// What TCP_INFO tells of the connection's segments and timing; all zero when the socket
// does not say.
MessageAssembly::Link linkOf(int fd);

// Received bytes that a read would return now.
qsizetype readableBytes(int fd);

// True when the kernel holds received bytes behind a hole (a lost segment not yet resent)
// and nothing before them can be read.
bool holdsBytesBehindHole(int fd);

// Acknowledges what comes next at once instead of delaying the acknowledgement, so that a
// peer that holds back a short last segment until then sends it.
void acknowledgeAtOnce(int fd);

// While corked the kernel sends only full segments; uncorking sends the rest at once.
void setCorked(int fd, bool corked);

// Probes an idle connection and gives up on one whose peer vanished (no FIN ever comes):
// after idleSeconds without traffic, probeCount probes intervalSeconds apart. Output that
// nobody acknowledges fails after the same time.
struct KeepAlive {
    int idleSeconds = 60;
    int intervalSeconds = 10;
    int probeCount = 5;
};
void enableKeepAlive(int fd, const KeepAlive& keepAlive);
// Back to the system's default: no probes, output waits as long as TCP retries.
void disableKeepAlive(int fd);

// The peer's IPv4 address in host order; 0 when the peer is not on IPv4 (a local socket).
quint32 peerIPv4Address(int fd);

// "Windows ソケットエラー： <system text> (<number>) [API '<call>']", the text of a failed
// socket call in the server's error report.
QString failureText(const Failure& failure);

} // namespace SocketOptions
