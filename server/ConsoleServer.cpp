#include "ConsoleServer.h"

#include "ConsoleLog.h"
#include "Cp932.h"
#include "DescriptorStore.h"
#include "LanDiscovery.h"
#include "ServerCore.h"
#include "SignalWatcher.h"
#include "TimeStamp.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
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

const QString ClosedLine = QStringLiteral("サーバー停止（%1件の接続を閉じました）");
const QString HandedOverLine =
    QStringLiteral("サーバー停止（%1件の接続を次のプロセスに引き継ぎました）");
const QString RefusedLine =
    QStringLiteral("引き継いだ状態を読めないため、%1件の接続を閉じて新しく開始しました（%2）");
const QString MembersLine = QStringLiteral("接続中のユーザー %1人");
const QString AnnouncedLine = QStringLiteral("LAN に「%1」として公開しました");
const QString NotAnnouncedLine = QStringLiteral("LAN には公開していません（%1）");

// Announces the server on the LAN and logs each change between announced, under which name,
// and not announced, with the reason: a daemon that fails the same way twice is logged once.
void announceOnLan(LanDiscovery& lan, const std::function<void(const QString&)>& writeLog)
{
    auto lastLogged = std::make_shared<QString>();
    const auto logOnce = [lastLogged, writeLog](const QString& line) {
        if (line != *lastLogged)
            writeLog(*lastLogged = line);
    };
    QObject::connect(&lan, &LanDiscovery::announced,
                     [logOnce](const QString& name) { logOnce(AnnouncedLine.arg(name)); });
    QObject::connect(&lan, &LanDiscovery::announceFailed,
                     [logOnce](const QString& reason) { logOnce(NotAnnouncedLine.arg(reason)); });
    lan.announce(LanDiscovery::serverName(QSysInfo::machineHostName()), Protocol::Port);
}

} // namespace

int ConsoleServer::run(int& argc, char** argv, const ServerLimits& limits)
{
    if (!Cp932::isAvailable())
        return fatal(Cp932::MissingConverterText);
    // A reader of our output that went away must not end the server: writes get EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    SignalWatcher::block({SIGINT, SIGTERM, SIGHUP});
    QCoreApplication application(argc, argv);
    SignalWatcher watcher({SIGINT, SIGTERM, SIGHUP});
    if (watcher.error() != 0)
        return fatal(QByteArray("cannot watch for SIGINT, SIGTERM and SIGHUP: ") +
                     std::strerror(watcher.error()));
    ServerCore core;
    if (!core.setLimits(limits))
        return fatal("the limits it was given are not valid");
    ConsoleLog log(STDOUT_FILENO);
    const auto writeLog = [&](const QString& event, const QStringList& present) {
        log.write(TimeStamp::format(QDateTime::currentDateTime()), event, present);
    };
    QObject::connect(&core, &ServerCore::eventLogged,
                     [&](const QString& timeStamp, const QString& event) {
                         log.write(timeStamp, event, core.presentNames());
                     });
    QObject::connect(
        &core, &ServerCore::clientError, [&](const QString& timeStamp, const QString& errorReport) {
            log.write(timeStamp, ServerCore::clientErrorEvent(errorReport), core.presentNames());
        });
    QObject::connect(&core, &ServerCore::membersChanged, &DescriptorStore::showStatus);
    // The store keeps the connections for the next process; a stop, which empties it, closes
    // them as closing them here would.
    QObject::connect(&watcher, &SignalWatcher::received, [&](int signalNumber) {
        const QStringList present = core.presentNames();
        if (signalNumber == SIGHUP) {
            writeLog(MembersLine.arg(present.size()), present);
            return;
        }
        if (DescriptorStore::canHold(core.connectionCount() + 2)) {
            const ServerCore::Handover handover = core.handOver();
            // Kept or not, this process lets go of them: unkept, they end here as in a stop.
            const bool kept = DescriptorStore::put(handover);
            ::close(handover.listener);
            for (int fd : handover.connections)
                ::close(fd);
            writeLog((kept ? HandedOverLine : ClosedLine).arg(handover.connections.size()),
                     present);
        } else {
            writeLog(ClosedLine.arg(core.stop()), present);
        }
        application.quit();
    });

    DescriptorStore::Taken taken =
        DescriptorStore::take(Protocol::Port, ServerCore::handoverBounds(limits));
    if (!taken.refusal.isEmpty())
        writeLog(RefusedLine.arg(taken.closed).arg(taken.refusal), {});
    if (taken.handover) {
        if (!core.takeOver(std::move(*taken.handover)))
            return fatal("cannot listen on the socket it was handed");
    } else if (taken.listener >= 0) {
        if (!core.listenOn(taken.listener))
            return fatal(QByteArray("cannot listen on the socket it was handed: ") +
                         std::strerror(core.startFailure().code));
    } else if (!core.start()) {
        return fatal("cannot listen on port " + QByteArray::number(Protocol::Port) + ": " +
                     std::strerror(core.startFailure().code));
    }
    sd_notify(0,
              ("READY=1\nSTATUS=" + DescriptorStore::statusText(core.presentNames())).constData());
    LanDiscovery lan;
    announceOnLan(lan, [&](const QString& line) { writeLog(line, core.presentNames()); });
    return application.exec();
}
