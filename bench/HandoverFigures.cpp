// What a restart of kivoservd through the service manager's store costs chatting users: the
// time from SIGTERM to the successor relaying a line again, and the lines lost or merged
// while five users type a line every 0.3 s each. Runs kivoservd under the test suite's
// stand-in for systemd, in a network namespace of its own (the server uses port 8139):
//   tests/support/in-netns.sh build/bench/kivo_handover_figures [--restarts 10]
#include "Samples.h"
#include "ServiceManager.h"
#include "Waits.h"
#include "WirePeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The chat messages a peer was shown, one entry per message.
QList<QByteArray> Shown(const QByteArray& received)
{
    QList<QByteArray> messages;
    qsizetype at = received.indexOf("SEND ");
    while (at >= 0) {
        const qsizetype next = received.indexOf("SEND ", at + 5);
        messages.append(received.mid(at + 5, next < 0 ? -1 : next - at - 5));
        at = next;
    }
    return messages;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int restarts = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--restarts") == 0)
            restarts = std::atoi(argv[i + 1]);
    }
    ServiceManager manager(QStringLiteral(KIVOSERVD_PATH), 102);
    if (!manager.start() || !manager.waitReady()) {
        std::fprintf(stderr, "kivoservd did not start\n");
        return 1;
    }
    std::vector<int> failures(5, 0); // counted into until the peers are gone
    std::vector<std::unique_ptr<WirePeer>> peers;
    QByteArray members;
    for (int i = 0; i < 5; ++i) {
        const QByteArray name = "p" + QByteArray::number(i + 1);
        peers.push_back(std::make_unique<WirePeer>(8139));
        QObject::connect(&peers.back()->socket(), &QTcpSocket::disconnected,
                         [&failures, i] { ++failures[size_t(i)]; });
        members += name + ",";
        if (!peers.back()->logIn(name, members))
            return 1;
    }
    WaitUntil([&] { return peers.front()->received().contains(members); });
    for (const auto& peer : peers)
        peer->clearReceived();

    // First the time to serve again, with nobody else typing: one line sent at once after
    // the SIGTERM, which only the successor can read.
    std::vector<double> serving;
    for (int i = 0; i < restarts; ++i) {
        const QByteArray probe = "probe-" + QByteArray::number(i);
        QElapsedTimer clock;
        clock.start();
        if (!manager.restart())
            return 1;
        peers[0]->send("MSG " + probe);
        if (!peers[0]->waitFor("SEND p1: " + probe))
            return 1;
        serving.push_back(double(clock.nsecsElapsed()) / 1e6);
        manager.waitReady();
    }

    // Then the same number of restarts under chat, once everyone has had the probes.
    const QByteArray lastProbe = "SEND p1: probe-" + QByteArray::number(restarts - 1);
    for (const auto& peer : peers) {
        peer->waitFor(lastProbe);
        peer->clearReceived();
    }
    std::vector<QList<QByteArray>> sent(peers.size());
    std::vector<std::unique_ptr<QTimer>> timers;
    for (size_t i = 0; i < peers.size(); ++i) {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(300);
        QObject::connect(timer.get(), &QTimer::timeout, [&, i] {
            const QByteArray line = "line-p" + QByteArray::number(int(i) + 1) + "-" +
                                    QByteArray::number(sent[i].size());
            peers[i]->send("MSG " + line);
            sent[i].append("p" + QByteArray::number(int(i) + 1) + ": " + line);
        });
        QTimer::singleShot(int(i) * 60, timer.get(), qOverload<>(&QTimer::start));
        timers.push_back(std::move(timer));
    }
    const auto total = [&] {
        qsizetype count = 0;
        for (const auto& lines : sent)
            count += lines.size();
        return count;
    };
    for (int i = 0; i < restarts; ++i) {
        const qsizetype before = total();
        WaitUntil([&] { return total() >= before + 10; }, 20000);
        if (!manager.restart() || !manager.waitReady())
            return 1;
    }
    WaitUntil([&] { return total() >= (restarts + 1) * 10; }, 20000);
    for (const auto& timer : timers)
        timer->stop();
    QSet<QByteArray> everything;
    for (const auto& lines : sent)
        for (const QByteArray& line : lines)
            everything.insert(line);
    // Lines still on their way are waited for; what never comes is lost.
    WaitUntil(
        [&] {
            for (const auto& peer : peers) {
                const QList<QByteArray> shown = Shown(peer->received());
                if (!QSet<QByteArray>(shown.begin(), shown.end()).contains(everything))
                    return false;
            }
            return true;
        },
        5000);
    qsizetype lost = 0;
    qsizetype foreign = 0;
    for (const auto& peer : peers) {
        const QList<QByteArray> shown = Shown(peer->received());
        QSet<QByteArray> got(shown.begin(), shown.end());
        for (const QByteArray& line : everything)
            lost += got.contains(line) ? 0 : 1;
        for (const QByteArray& line : shown)
            foreign += everything.contains(line) ? 0 : 1;
    }
    int disconnects = 0;
    for (int count : failures)
        disconnects += count;
    std::printf("restarts: %d\n", restarts);
    std::printf("SIGTERM to serving again, ms: median %.1f, min %.1f, max %.1f\n",
                Samples::Median(serving), *std::min_element(serving.begin(), serving.end()),
                *std::max_element(serving.begin(), serving.end()));
    std::printf("under chat: %lld lines sent, %lld deliveries missing, %lld merged or cut, "
                "%d connections ended\n",
                qlonglong(everything.size()), qlonglong(lost), qlonglong(foreign), disconnects);
    manager.stop();
    return 0;
}
