// KivoServ under a burst of failing clients while its operator is away: one thread makes 300
// connect / login / reset cycles in 3.5 s, another chats and times each round trip. The
// first box stays open until a second after the burst; every later box is answered at once.
// Prints the failures, the boxes the operator had to answer, the failures the log shows as
// lines, and the chat's round trips meanwhile. Listens on 8139, so run it in a network
// namespace of its own:
//   tests/support/in-netns.sh env QT_QPA_PLATFORM=offscreen build/bench/kivo_error_burst
#include "KivoApplication.h"
#include "Kivoerv.h"
#include "ModalMessage.h"
#include "Widgets.h"

#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int Cycles = 300;
constexpr std::chrono::milliseconds BurstSpan(3500);

// Returns a connected loopback socket that the caller must close, or -1 once the failed one is
// closed.
int ConnectToServer()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8139);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Without Nagle's delay a short line leaves at once, so the round trips time the server and
    // not the sender's socket.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Makes a single send and drops its result. In Chat a line that never got through shows up as a
// reply that does not come. MSG_NOSIGNAL keeps a send on a closed connection from ending the
// process with SIGPIPE.
void SendAll(int fd, const std::string& bytes)
{
    [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void ResetCycles()
{
    const SteadyClock::time_point start = SteadyClock::now();
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        const int fd = ConnectToServer();
        if (fd >= 0) {
            SendAll(fd, "CONNECT b" + std::to_string(cycle));
            // Lingering with a time of zero makes close() reset the connection instead of ending
            // it in the normal way, which is the failure the server is meant to see.
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(fd);
        }
        // Each deadline counts from the common start, so a slow connect does not stretch the
        // burst. Multiplying before dividing keeps the rounding from adding up: the first cycle
        // ends at 3500 * 1 / 300 = 11 ms and the last at exactly 3500 ms.
        std::this_thread::sleep_until(start + BurstSpan * (cycle + 1) / Cycles);
    }
}

// Round trips of one chat line at a time, in milliseconds, until told to stop.
void Chat(const std::atomic<bool>& stop, std::vector<double>& roundTrips)
{
    const int fd = ConnectToServer();
    if (fd < 0)
        return;
    SendAll(fd, "CONNECT chat");
    std::string received;
    for (int line = 0; !stop; ++line) {
        // The pause comes before the timestamp, so it spaces the lines without counting in the
        // round trip.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string text = "line" + std::to_string(line);
        const std::string expected = "SEND chat: " + text;
        const SteadyClock::time_point sent = SteadyClock::now();
        SendAll(fd, "MSG " + text);
        // The echo may come split over several reads or glued to member lists, so the search runs
        // over everything gathered so far.
        while (received.find(expected) == std::string::npos) {
            pollfd entry{fd, POLLIN, 0};
            char chunk[65536];
            const ssize_t count =
                ::poll(&entry, 1, 30000) == 1 ? ::read(fd, chunk, sizeof chunk) : 0;
            // A closed connection, a read error or 30 s of silence ends the thread. The round
            // trips measured until then stay in the vector.
            if (count <= 0) {
                ::close(fd);
                return;
            }
            received.append(chunk, size_t(count));
        }
        // Drops everything up to the end of the echo but keeps what follows it, which may be the
        // start of the next message.
        received.erase(0, received.find(expected) + expected.size());
        roundTrips.push_back(
            std::chrono::duration<double, std::milli>(SteadyClock::now() - sent).count());
    }
    ::close(fd);
}

// Takes a copy, so sorting leaves the caller's order alone. The index is cut down to a whole
// number: with 150 values a share of 0.5 gives 74.5 and so element 74, and 1.0 gives the largest.
double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(share * double(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv)
{
    KivoApplication application(argc, argv);
    bool operatorAway = true;
    QEventLoop* openBox = nullptr;
    int boxes = 0;
    ModalMessage::setInterceptor([&](ModalMessage::Kind, const QString&, QWidget*) {
        ++boxes;
        if (!operatorAway)
            return;
        // A nested event loop plays the open box: the caller is held here as by a real modal box,
        // while timers still fire. The watch timer below depends on that to end the box.
        QEventLoop box;
        openBox = &box;
        box.exec();
        openBox = nullptr;
    });
    TfrmServer frmServer;
    int failures = 0;
    QObject::connect(&frmServer.core(), &ServerCore::clientError, [&] { ++failures; });
    frmServer.show();
    frmServer.findChild<QPushButton*>(QStringLiteral("btnOpen"))->click();
    if (!frmServer.core().isListening()) {
        std::fprintf(stderr, "kivo_error_burst: cannot listen on 8139\n");
        return 1;
    }

    // The burst thread only sets this flag and the timer polls it on the main thread, so no Qt
    // object is touched from outside.
    std::atomic<bool> burstOver{false};
    std::atomic<bool> stopChat{false};
    std::vector<double> roundTrips;
    std::thread chat(Chat, std::cref(stopChat), std::ref(roundTrips));
    std::thread burst([&] {
        ResetCycles();
        burstOver = true;
    });
    QTimer watch;
    watch.callOnTimeout([&] {
        if (!burstOver)
            return;
        watch.stop();
        QTimer::singleShot(1000, [&] {
            // Cleared before the box is released, so that boxes which follow are counted and
            // answered at once instead of opening a loop of their own.
            operatorAway = false;
            if (openBox)
                openBox->quit();
            // Half a second for the released box and those queued behind it to run before the
            // program ends.
            QTimer::singleShot(500, &application, &QCoreApplication::quit);
        });
    });
    watch.start(50);
    application.exec();

    stopChat = true;
    burst.join();
    // The round trips are read only after this join, which is why the vector needs no lock.
    chat.join();
    const QStringList events = Lines(frmServer, "memUserStatus");
    std::printf("failures=%d boxes=%d failures_logged_as_lines=%lld log_rows_aligned=%s "
                "chat_round_trips=%zu chat_p50_ms=%.2f chat_max_ms=%.2f\n",
                failures, boxes,
                (long long)events.filter(QStringLiteral("サーバー　クライアントエラー　")).size(),
                events.size() == Lines(frmServer, "memDateTime").size() ? "yes" : "no",
                roundTrips.size(), Percentile(roundTrips, 0.5), Percentile(roundTrips, 1.0));
    return 0;
}
