// The chat server without a display: listens on the chat port at once, relays exactly as
// KivoServ does, and writes its log to standard output.
#include "ConsoleLog.h"
#include "Cp932.h"
#include "ServerCore.h"
#include "SignalWatcher.h"
#include "TimeStamp.h"

#include <QCoreApplication>
#include <QDateTime>

#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char Version[] = KIVO_VERSION;

void printUsage(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: kivoservd [--help | --version]\n"
                 "The Kivo chat server without a window. Listens on TCP port %u on every\n"
                 "IPv4 address, relays chat lines to every client, and writes one line per\n"
                 "event to standard output: time stamp, event, users present, separated by\n"
                 "tabs. SIGINT or SIGTERM closes every connection and ends it.\n",
                 unsigned(Protocol::Port));
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kivoservd %s\n", Version);
            return 0;
        }
        std::fprintf(stderr, "kivoservd: unknown option '%s'\n", argv[i]);
        printUsage(stderr);
        return 2;
    }

    if (!Cp932::isAvailable()) {
        std::fprintf(stderr, "kivoservd: %s\n", Cp932::MissingConverterText);
        return 1;
    }
    // A reader of our output that went away must not end the server: writes get EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    SignalWatcher::block({SIGINT, SIGTERM});
    QCoreApplication application(argc, argv);
    SignalWatcher terminations({SIGINT, SIGTERM});
    if (terminations.error() != 0) {
        std::fprintf(stderr, "kivoservd: cannot watch for SIGINT and SIGTERM: %s\n",
                     std::strerror(terminations.error()));
        return 1;
    }
    ServerCore core;
    // For tests of the login timeout, which would otherwise take half a minute each.
    if (const QByteArray timeout = qgetenv("KIVOSERVD_LOGIN_TIMEOUT_MS"); !timeout.isEmpty())
        core.setLoginTimeout(std::chrono::milliseconds(timeout.toLongLong()));
    ConsoleLog log(STDOUT_FILENO);
    QObject::connect(&core, &ServerCore::eventLogged,
                     [&](const QString& timeStamp, const QString& event) {
                         log.write(timeStamp, event, core.presentNames());
                     });
    QObject::connect(&core, &ServerCore::clientError, [&](const QString& errorReport) {
        log.write(TimeStamp::format(QDateTime::currentDateTime()),
                  ServerCore::clientErrorEvent(errorReport), core.presentNames());
    });
    QObject::connect(&terminations, &SignalWatcher::received, [&] {
        core.stop();
        application.quit();
    });

    if (!core.start()) {
        std::fprintf(stderr, "kivoservd: cannot listen on port %u: %s\n", unsigned(Protocol::Port),
                     std::strerror(core.startFailure().code));
        return 1;
    }
    sd_notify(0, "READY=1");
    return application.exec();
}
