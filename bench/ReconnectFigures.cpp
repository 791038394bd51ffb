// How long a client with reconnecting on takes to show the member list again after the
// console server came back: kivoservd stopped (SIGTERM) and started again, first at once,
// as a package upgrade restarts it, then after an outage, as a reboot does. Runs in a
// network namespace of its own (the server uses port 8139):
//   tests/support/in-netns.sh build/bench/kivo_reconnect_figures [--restarts 10]
//       [--outages 3] [--outage-s 20]
#include "ChatClient.h"
#include "Samples.h"
#include "Waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// The console server, until it says it listens; null when it did not.
std::unique_ptr<QProcess> StartServer()
{
    auto server = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")); // a UTF-8 log
    server->setProcessEnvironment(environment);
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server->start(QStringLiteral(KIVOSERVD_PATH), {});
    QByteArray log;
    const QByteArray listening = QStringLiteral("コネクション開始").toUtf8();
    const bool started = WaitUntil([&] {
        log += server->readAllStandardOutput();
        return log.contains(listening);
    });
    return started ? std::move(server) : nullptr;
}

void StopServer(QProcess& server)
{
    server.terminate();
    server.waitForFinished(10000);
}

// Milliseconds from the new server's listening line to the list shown again; -1 when it
// never came.
double RestartOnce(std::unique_ptr<QProcess>& server, ChatClient& client, int outageMs)
{
    StopServer(*server);
    if (outageMs > 0)
        QTest::qWait(outageMs);
    bool listed = false;
    const auto connection =
        QObject::connect(&client, &ChatClient::membersChanged, [&] { listed = true; });
    server = StartServer();
    if (!server) {
        QObject::disconnect(connection);
        return -1;
    }
    QElapsedTimer back;
    back.start();
    const bool came = WaitUntil([&] { return listed; }, 60000);
    QObject::disconnect(connection);
    return came ? double(back.nsecsElapsed()) / 1e6 : -1;
}

void Report(const char* what, const std::vector<double>& times)
{
    std::printf("%s: runs=%zu median-ms=%.0f min-ms=%.0f max-ms=%.0f\n", what, times.size(),
                Samples::Median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));
}

int Option(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int restarts = Option(argc, argv, "--restarts", 10);
    const int outages = Option(argc, argv, "--outages", 3);
    const int outageMs = Option(argc, argv, "--outage-s", 20) * 1000;

    std::unique_ptr<QProcess> server = StartServer();
    if (!server)
        return 1;
    ChatClient client;
    client.setReconnecting(true);
    client.open(QStringLiteral("127.0.0.1"), QStringLiteral("figures"), 8139);
    if (!WaitUntil([&] { return client.isConnected(); }))
        return 1;
    for (const auto& [what, count, wait] :
         {std::tuple{"restart", restarts, 0}, std::tuple{"outage", outages, outageMs}}) {
        std::vector<double> times;
        for (int run = 0; run < count; ++run) {
            const double ms = RestartOnce(server, client, wait);
            if (ms < 0) {
                std::printf("%s %d: the list never came back\n", what, run + 1);
                return 1;
            }
            times.push_back(ms);
        }
        if (!times.empty())
            Report(what, times);
    }
    StopServer(*server);
    return 0;
}
