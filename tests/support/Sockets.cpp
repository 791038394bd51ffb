/*
 * Looks at TCP sockets through the kernel, without needing the objects that own them: by
 * descriptor within this process, or by port pair in the kernel's connection table. The functions
 * are independent of one another and keep no state.
 */
#include "Sockets.h"

#include <QFile>
#include <QList>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

std::vector<int> ConnectedSockets(quint16 port, bool peerSide)
{
    std::vector<int> found;
    // Tries each number in turn; closed descriptors and other kinds of file fail the call and are
    // passed over. Nothing is duplicated, so the sockets found still belong to whoever opened
    // them.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int rc = peerSide ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        if (rc != 0 || address.sin_family != AF_INET || ntohs(address.sin_port) != port)
            continue;
        // A listener has the same local port as the connections it accepted, so it has to be told
        // apart by this flag.
        int listening = 0;
        socklen_t flagLength = sizeof listening;
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength);
        if (!listening)
            found.push_back(fd);
    }
    return found;
}

bool HasNoDelay(int fd)
{
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) == 0 && noDelay != 0;
}

int UnacknowledgedBytes(int fd)
{
    // A failed query gives 0 too, the same as nothing outstanding.
    int count = 0;
    return ::ioctl(fd, SIOCOUTQ, &count) == 0 ? count : 0;
}

qint64 UnreadBytes(quint16 localPort, quint16 remotePort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // Rows read "sl local rem st tx_queue:rx_queue ...", addresses as hex "0100007F:1FA3".
    const QByteArray local =
        ':' + QByteArray::number(localPort, 16).toUpper().rightJustified(4, '0');
    // Port 80 becomes ":0050" and 8080 ":1F90", the table's own form. The colon ties the match to
    // the whole port field.
    const QByteArray remote =
        ':' + QByteArray::number(remotePort, 16).toUpper().rightJustified(4, '0');
    // Read whole: the file reports no size, and atEnd() may come before its last row.
    const QList<QByteArray> rows = table.readAll().split('\n');
    // The first row holds the column titles.
    for (const QByteArray& row : rows.mid(1)) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        // The size check also passes over the empty piece after the last newline. A queue field of
        // "00000000:0000001A" gives 26 unread bytes.
        if (fields.size() > 4 && fields[1].endsWith(local) && fields[2].endsWith(remote))
            return fields[4].split(':').value(1).toLongLong(nullptr, 16);
    }
    return -1;
}

bool ConnectToLoopback(int fd, quint16 port, int receiveBuffer)
{
    // Set before connecting, because the window scale is settled in the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}
