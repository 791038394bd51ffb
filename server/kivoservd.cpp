// The chat server without a display: listens on the chat port at once, relays exactly as
// KivoServ does, and writes its log to standard output.
#include "ConsoleLog.h"
#include "Cp932.h"
#include "ServerCore.h"
#include "SignalWatcher.h"

#include <QCoreApplication>

#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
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

// systemd connects standard error to the journal and names that stream in JOURNAL_STREAM
// as "device:inode"; a line that starts "<3>" is then stored at the error priority.
bool stderrIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat status {};
    if (stream == nullptr || ::fstat(STDERR_FILENO, &status) != 0)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == status.st_dev &&
           inode == status.st_ino;
}

// A reason to end the server, as one line on standard error; returns the exit status 1.
int fatal(const QByteArray& reason)
{
    std::fprintf(stderr, "%skivoservd: %s\n", stderrIsJournal() ? "<3>" : "", reason.constData());
    return 1;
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

    if (!Cp932::isAvailable())
        return fatal(Cp932::MissingConverterText);
    // A reader of our output that went away must not end the server: writes get EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    SignalWatcher::block({SIGINT, SIGTERM});
    QCoreApplication application(argc, argv);
    SignalWatcher terminations({SIGINT, SIGTERM});
    if (terminations.error() != 0)
        return fatal(QByteArray("cannot watch for SIGINT and SIGTERM: ") +
                     std::strerror(terminations.error()));
    ServerCore core;
    // For tests of the login timeout, which would otherwise take half a minute each.
    if (const QByteArray timeout = qgetenv("KIVOSERVD_LOGIN_TIMEOUT_MS"); !timeout.isEmpty()) {
        ServerLimits limits;
        limits.loginTimeout = std::chrono::milliseconds(timeout.toLongLong());
        core.setLimits(limits);
    }
    ConsoleLog log(STDOUT_FILENO);
    QObject::connect(&core, &ServerCore::eventLogged,
                     [&](const QString& timeStamp, const QString& event) {
                         log.write(timeStamp, event, core.presentNames());
                     });
    QObject::connect(
        &core, &ServerCore::clientError, [&](const QString& timeStamp, const QString& errorReport) {
            log.write(timeStamp, ServerCore::clientErrorEvent(errorReport), core.presentNames());
        });
    QObject::connect(&terminations, &SignalWatcher::received, [&] {
        core.stop();
        application.quit();
    });

    if (!core.start())
        return fatal("cannot listen on port " + QByteArray::number(Protocol::Port) + ": " +
                     std::strerror(core.startFailure().code));
    sd_notify(0, "READY=1");
    return application.exec();
}
