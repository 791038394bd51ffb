/*
 * Runs the program at the build-time path KIVO_TEST_SERVER_PATH as a ServerProcess, with the
 * limits written as its arguments and the environment, descriptor limit and preparation handed on
 * as given.
 */
#include "LimitedServer.h"

#include "LimitArguments.h"

std::unique_ptr<ServerProcess> StartLimitedServer(const ServerLimits& limits,
                                                  const QStringList& environment,
                                                  int descriptorLimit,
                                                  const std::function<void(QProcess&)>& prepare)
{
    return std::make_unique<ServerProcess>(QStringLiteral(KIVO_TEST_SERVER_PATH),
                                           LimitArguments(limits), environment, descriptorLimit,
                                           prepare);
}
