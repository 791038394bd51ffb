#pragma once

#include <QtGlobal>

#include <vector>

// The connected TCP sockets of this process whose local port (or, with peerSide, whose
// remote port) is the given one.
std::vector<int> ConnectedSockets(quint16 port, bool peerSide = false);

bool HasNoDelay(int fd);
