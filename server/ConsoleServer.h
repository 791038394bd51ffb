#pragma once

#include "ServerLimits.h"

// The console server from its first check to the end of its event loop, for kivoservd and
// for programs that run it with other limits: checks the CP932 converter, takes over what a
// predecessor left in systemd's store or else listens on the chat port, writes the log to
// standard output, tells systemd once it serves and who is present (STATUS=). SIGINT and
// SIGTERM end it, handing every connection to the store when the unit has one; SIGHUP
// writes the users present to the log.
namespace ConsoleServer {

// Returns the exit status: 0 once a termination signal has closed or handed over every
// connection, 1 when
// the server cannot run (the reason one line on standard error). argc and argv go to the
// application object; options are the caller's.
int run(int& argc, char** argv, const ServerLimits& limits);

} // namespace ConsoleServer
