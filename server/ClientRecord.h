#pragma once

#include <QtGlobal>

class Connection;

// What the server core keeps for each accepted connection beside the socket itself. The
// serial names the client in the user table and the hold; unlike a descriptor it is never
// reused within a run.
struct ClientRecord {
    enum class Stage {
        Connected, // accepted, has not sent CONNECT: hears nothing
        LoggedIn,  // sent CONNECT: hears chat and member lists
        Doomed,    // failed or fell too far behind: halted, closed once the broadcast is over
        Leaving,   // its disconnect handling runs: it still gets its own OUT while it works
    };

    Connection* connection = nullptr; // a child of the core, deleted later than the record
    quint64 serial = 0;
    Stage stage = Stage::Connected;
    // Every client speaks CP932 today; a text encoding of its own would be kept here.

    bool isMember() const { return stage == Stage::LoggedIn; }
    // Whether the core may still doom it: not once it is doomed or leaving.
    bool canDoom() const { return stage == Stage::Connected || stage == Stage::LoggedIn; }
};
