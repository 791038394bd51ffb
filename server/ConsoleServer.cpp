#include "ConsoleServer.h"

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

int ConsoleServer::run(int& argc, char** argv, const ServerLimits& limits)
{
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
    if (!core.setLimits(limits))
        return fatal("the limits it was given are not valid");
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
