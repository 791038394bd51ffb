#pragma once

#include <QString>
#include <QtGlobal>

// One function per socket chore, on native descriptors.
namespace SocketOptions {

struct Failure {
    int code = 0;       // errno
    const char* api = ""; // the call that failed: "socket", "bind", "listen", "send", "recv"
};

// An IPv4 listening socket on every local address, non-blocking, or -1 and the failure.
int OpenListener(quint16 port, int backlog, Failure* failure);

// A non-blocking IPv4 TCP socket that has started connecting to address:port. Returns -1
// and the failure when no socket could be made or the system refused at once.
int StartConnect(quint32 ipv4Address, quint16 port, Failure* failure);

// The outcome of a non-blocking connect once the socket is writable: 0 or an errno.
int ConnectResult(int fd);

bool SetNonBlocking(int fd);
bool EnableTcpNoDelay(int fd);

// "Windows ソケットエラー： <system text> (<number>) [API '<call>']", the text of a failed
// socket call in the server's error report.
QString FailureText(const Failure& failure);

} // namespace SocketOptions
