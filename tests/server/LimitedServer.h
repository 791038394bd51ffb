#pragma once

#include "ServerLimits.h"
#include "ServerProcess.h"

#include <functional>
#include <memory>

// The console server with the given limits, as the test server program (TestServer.cpp)
// started by ServerProcess.
std::unique_ptr<ServerProcess>
StartLimitedServer(const ServerLimits& limits, const QStringList& environment = {},
                   int descriptorLimit = 0, const std::function<void(QProcess&)>& prepare = {});
