// The console server with limits from its command line, for the tests that reach its bounds
// with small ones (LimitArguments.h names the options; a limit not given keeps its
// production figure). Built for the tests only: never installed or packaged.
#include "ConsoleServer.h"
#include "LimitArguments.h"

#include <cstdio>
#include <optional>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const std::optional<ServerLimits> limits = ParseLimitArguments(arguments);
    if (!limits || !limits->isValid()) {
        std::fprintf(stderr, "kivo_test_server: limits that are not valid: %s\n",
                     arguments.join(QLatin1Char(' ')).toLocal8Bit().constData());
        return 2;
    }
    return ConsoleServer::run(argc, argv, *limits);
}
