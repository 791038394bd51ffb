#pragma once

#include "FlowControl.h"

#include <QByteArray>
#include <QtGlobal>

#include <chrono>

class Connection;

// The server core's one record of an accepted connection: its socket, its user and what
// flow control keeps for it. The serial names the client; unlike a descriptor it is never
// reused within a run.
struct ClientRecord {
    enum class Stage {
        Open,    // reads and is sent to
        Doomed,  // failed or fell too far behind: halted, closed once the broadcast is over
        Leaving, // its disconnect handling runs: it still gets its own OUT while it works
    };

    Connection* connection = nullptr; // a child of the core, deleted later than the record
    quint64 serial = 0;
    quint32 address = 0; // IPv4, host order
    // Closed then unless it has logged in: its accept and the login timeout of that moment.
    std::chrono::steady_clock::time_point loginDeadline;
    Stage stage = Stage::Open;
    // It sent CONNECT: while open it is present and hears chat and member lists; before, it
    // hears nothing.
    bool loggedIn = false;
    QByteArray name;         // the user ID of its CONNECT
    quint64 lastMessage = 0; // a step of the table's message clock
    FlowControl::Peer flow;
    // Every client speaks CP932 today; a text encoding of its own would be kept here.

    bool isMember() const { return loggedIn && stage == Stage::Open; }
    bool awaitsLogin() const { return !loggedIn && stage == Stage::Open; }
    // Whether the core may still doom it: not once it is doomed or leaving.
    bool canDoom() const { return stage == Stage::Open; }
};
