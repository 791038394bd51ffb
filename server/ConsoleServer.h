#pragma once

#include "ServerLimits.h"

// The console server from its first check to the end of its event loop, for kivoservd and
// for programs that run it with other limits: checks the CP932 converter, watches SIGINT and
// SIGTERM, listens on the chat port, writes the log to standard output and tells systemd
// once the port is open.
namespace ConsoleServer {

// Returns the exit status: 0 once a termination signal has closed every connection, 1 when
// the server cannot run (the reason one line on standard error). argc and argv go to the
// application object; options are the caller's.
int run(int& argc, char** argv, const ServerLimits& limits);

} // namespace ConsoleServer
