#pragma once

#include "ServerLimits.h"

#include <QStringList>

#include <optional>

// The server's limits as the command line of the test server (TestServer.cpp), one option
// "--name=value" per limit, and back.
QStringList LimitArguments(const ServerLimits& limits);
// Every option must be one of LimitArguments' names with a whole number; a limit that is
// not given keeps its production figure. Nothing for any other argument.
std::optional<ServerLimits> ParseLimitArguments(const QStringList& arguments);
