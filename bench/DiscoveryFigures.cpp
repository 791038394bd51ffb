// How long after kivoservd starts its announcement appears in IP入力's list, and how long
// after it stops the list loses it: the client's dialog in one network namespace, the server
// in another, each with its own system bus and avahi-daemon. bench/discovery-figures.sh
// builds that LAN and runs this in the client's namespace under Xvfb:
//   bench/discovery-figures.sh [build-dir] [--rounds 10] [--screenshot FILE]
#include "IPinput.h"
#include "LanDiscovery.h"
#include "Samples.h"
#include "ServerSuggestions.h"
#include "UserSettings.h"
#include "Waits.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QStandardItemModel>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int AnnouncingMs = 5000;

bool Offers(const ServerSuggestions& offered, const QString& address)
{
    const QStandardItemModel& servers = offered.servers();
    for (int row = 0; row < servers.rowCount(); ++row) {
        if (servers.item(row)->data(ServerSuggestions::AddressRole).toString() == address)
            return true;
    }
    return false;
}

void Report(const char* what, const std::vector<double>& samples)
{
    if (samples.empty())
        return;
    std::printf("figures: %s runs=%zu median_ms=%.0f min_ms=%.0f max_ms=%.0f\n", what,
                samples.size(), Samples::Median(samples),
                *std::min_element(samples.begin(), samples.end()),
                *std::max_element(samples.begin(), samples.end()));
}

struct Round {
    double offeredMs = -1;
    double removedMs = -1;
};

// kivoservd in the server's namespace, on the server's bus.
void StartServer(QProcess& server)
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(
        QStringLiteral("ip"),
        {QStringLiteral("netns"), QStringLiteral("exec"),
         qEnvironmentVariable("KIVO_LAN_SERVER_NS"), QStringLiteral("env"),
         QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + qEnvironmentVariable("KIVO_LAN_SERVER_BUS"),
         QStringLiteral(KIVOSERVD_PATH)});
}

// One start and stop of the server, timed from the start and from the exit.
Round RunRound(const ServerSuggestions& offered, const QString& address)
{
    QProcess server;
    QElapsedTimer clock;
    clock.start();
    StartServer(server);
    Round round;
    if (WaitUntil([&] { return Offers(offered, address); }, 20000))
        round.offeredMs = static_cast<double>(clock.elapsed());
    // A server runs past its announcement: the daemon repeats it for a few seconds, and a
    // goodbye sent in between meets announcements still on their way.
    QTest::qWait(AnnouncingMs);
    server.terminate();
    server.waitForFinished(10000);
    clock.restart();
    if (WaitUntil([&] { return !Offers(offered, address); }, 20000))
        round.removedMs = static_cast<double>(clock.elapsed());
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    int rounds = 10;
    QString screenshot;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--screenshot") == 0)
            screenshot = QString::fromLocal8Bit(argv[i + 1]);
    }
    const QString address = qEnvironmentVariable("KIVO_LAN_SERVER_ADDRESS");
    QTemporaryDir folder;
    const UserSettings settings(folder.path(), folder.filePath(QStringLiteral("config")));
    LanDiscovery lan;
    TfrmIPInput dialog(settings);
    dialog.offerServers(lan);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("txtIP"));
    box->setFocus();
    auto* offered = box->findChild<ServerSuggestions*>();

    std::vector<double> offeredMs;
    std::vector<double> removedMs;
    for (int i = 0; i < rounds; ++i) {
        const Round round = RunRound(*offered, address);
        if (round.offeredMs >= 0)
            offeredMs.push_back(round.offeredMs);
        if (round.removedMs >= 0)
            removedMs.push_back(round.removedMs);
    }
    Report("start-to-offered", offeredMs);
    Report("stop-to-removed", removedMs);
    const bool complete = offeredMs.size() == size_t(rounds) && removedMs.size() == size_t(rounds);
    if (!screenshot.isEmpty()) {
        // Ours and the one the LAN announces besides (bench/discovery-figures.sh), as the
        // dialog offers them to someone who has just opened it.
        QProcess server;
        StartServer(server);
        WaitUntil([&] { return offered->servers().rowCount() >= 2; }, 20000);
        QTest::qWait(300);
        const QRect shown =
            dialog.frameGeometry().united(offered->completer().popup()->frameGeometry());
        QApplication::primaryScreen()
            ->grabWindow(0)
            .copy(shown.adjusted(-8, -8, 8, 8))
            .save(screenshot);
        server.terminate();
        server.waitForFinished(10000);
    }
    return complete ? 0 : 1;
}
