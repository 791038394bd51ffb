#pragma once

#include <QtGlobal>

#include <vector>

// The connected TCP sockets of this process whose local port (or, with peerSide, whose
// remote port) is the given one.
std::vector<int> ConnectedSockets(quint16 port, bool peerSide = false);

bool HasNoDelay(int fd);

// Bytes sent on the socket that the other end has not acknowledged yet.
int UnacknowledgedBytes(int fd);

// Bytes waiting unread in the receive queue of the IPv4 connection from localPort to
// remotePort, whichever process in this network namespace owns it; -1 when there is none.
qint64 UnreadBytes(quint16 localPort, quint16 remotePort);

// Connects the socket to 127.0.0.1:port, first shrinking its receive buffer when
// receiveBuffer > 0. True when connect() succeeded at once (a non-blocking socket may still
// be connecting).
bool ConnectToLoopback(int fd, quint16 port, int receiveBuffer = 0);
