#pragma once

#include "ServerCore.h"

#include <QString>
#include <QStringList>

#include <optional>

// kivoservd's side of systemd's file descriptor store, through libsystemd. It promises:
// - take() adopts only what it can vouch for: a "listener" that is an IPv4 TCP socket
//   listening on the port, and connections named in a "table" record that decodes within
//   the bounds, each a connected IPv4 TCP socket. Anything else it was passed is closed;
//   when any part of the handover is off, all its connections are closed (as a stop closes
//   them) and only the listener is kept. Every name it was passed is removed from the store
//   at once, so that the store never keeps open a connection closed later.
// - put() stores the listener, every connection and the record, and returns true only once
//   the service manager has taken all of it; otherwise it removes again what it stored and
//   the caller still owns every descriptor.
// - Without NOTIFY_SOCKET, or a store smaller than the handover ($FDSTORE), nothing is stored.
class DescriptorStore {
public:
    struct Taken {
        int listener = -1;
        std::optional<ServerCore::Handover> handover;
        // Why a handover that came was refused, and how many connections that closed.
        QString refusal;
        qsizetype closed = 0;
    };

    static Taken take(quint16 port, const HandoverRecord::Bounds& bounds);
    // Whether the service manager can keep this many descriptors for a successor.
    static bool canHold(qsizetype descriptors);
    static bool put(const ServerCore::Handover& handover);
    // The present users as systemctl status shows them, bounded to MaxStatusBytes.
    static void showStatus(const QStringList& names);
    static QByteArray statusText(const QStringList& names);

    static constexpr qsizetype MaxStatusBytes = 1024;
};
