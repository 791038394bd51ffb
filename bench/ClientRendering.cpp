// A scripted server pushes chat lines into a real Kivo window as fast as the window takes
// them, one line per send and the next only once the previous one is shown, so lines never
// glue. Measures the per-line cost over the run, the longest stall of the event loop, the
// resident memory, member-list updates, and then what one huge line (256 KiB, 4 MiB) costs
// the window. Run it in a private network namespace: the client always connects to the
// fixed chat port.
#include "Connection.h"
#include "Cp932.h"
#include "KivoApplication.h"
#include "ModalMessage.h"
#include "ProcessStats.h"
#include "Protocol.h"
#include "Sockets.h"
#include "main.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ChatLines = 100000;
constexpr int BlockLines = 10000;
constexpr int MemberUpdates = 1000;
constexpr int MembersPerUpdate = 100;
constexpr int TickMs = 2;
constexpr int TimeoutMs = 300000;
constexpr std::size_t LongLineBytes[] = {256 * 1024, 4 * 1024 * 1024};

std::string Bytes(const QString& text)
{
    return Cp932::fromUnicode(text).toStdString();
}

// The scripted server: accepts the one client, takes its login, then sends each message
// once the window has shown everything sent before.
class ScriptedPeer {
public:
    std::atomic<int> linesShown{0};
    std::atomic<int> updatesShown{0};
    std::atomic<int> longLinesShown{0};

    bool listen();
    void run();

private:
    void sendAll(int fd, const std::string& message);
    static void waitUntilTaken(int fd);

    int m_listener = -1;
};

bool ScriptedPeer::listen()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Protocol::Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(m_listener, 1) == 0;
}

void ScriptedPeer::sendAll(int fd, const std::string& message)
{
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != ssize_t(message.size()))
        std::fprintf(stderr, "client bench: a send was cut short\n");
}

// Until the client has read every byte, and its wait for a further segment of the same
// message is over, so that the next message is read on its own. The kernel's queues tell no
// event: they are polled.
void ScriptedPeer::waitUntilTaken(int fd)
{
    sockaddr_in client{};
    socklen_t length = sizeof client;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&client), &length);
    const quint16 clientPort = ntohs(client.sin_port);
    int queued = 0;
    while ((::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) ||
           UnreadBytes(clientPort, Protocol::Port) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The longest wait a reader makes for the rest of a message, twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
}

void ScriptedPeer::run()
{
    const int fd = ::accept(m_listener, nullptr, nullptr);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char login[256];
    if (::recv(fd, login, sizeof login, 0) <= 0)
        return;
    const std::string head = Bytes(QStringLiteral("SEND 山田: "));
    const std::string tail = Bytes(
        QStringLiteral("行目：今日の打ち合わせは十時からです。資料は共有フォルダにあります。"));
    for (int line = 0; line < ChatLines; ++line) {
        sendAll(fd, head + std::to_string(line + 1) + tail);
        linesShown.wait(line);
    }
    std::string members;
    for (int member = 0; member < MembersPerUpdate; ++member)
        members += Bytes(QStringLiteral("利用者%1,").arg(member, 3, 10, QLatin1Char('0')));
    for (int update = 0; update < MemberUpdates; ++update) {
        sendAll(fd, "IN " + members);
        updatesShown.wait(update);
    }
    // The rest of a long line that one read did not take comes as texts of no kind.
    const std::string kanji = Bytes(QStringLiteral("長"));
    int longLine = 0;
    for (const std::size_t bytes : LongLineBytes) {
        std::string line = head;
        while (line.size() < bytes)
            line += kanji;
        sendAll(fd, line);
        longLinesShown.wait(longLine++);
        waitUntilTaken(fd);
    }
    sendAll(fd, "IN " + members); // ends the run
    ::close(fd);
    ::close(m_listener);
}

// CPU time the calling thread has used: a late tick with little of it means the machine
// gave the core to someone else, not that the window was busy.
qint64 ThreadCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double Microseconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1000.0;
}

} // namespace

int main(int argc, char** argv)
{
    KivoApplication application(argc, argv);
    ModalMessage::setInterceptor([](ModalMessage::Kind, const QString&, QWidget*) {});
    ScriptedPeer peer;
    if (!peer.listen()) {
        std::perror("client bench: listen on 8139");
        return 2;
    }
    std::thread peerThread([&peer] { peer.run(); });

    TfrmKivo frmKivo;
    frmKivo.show();
    const long rssIdleKb = ProcessStats::ResidentKb(0);

    QElapsedTimer clock;
    std::vector<qint64> blockStart;
    qint64 linesEnd = 0;
    qint64 lastTick = -1;
    qint64 lastTickCpu = 0;
    qint64 longestPause = 0;
    int pauseAtLine = 0;
    qint64 longestBusy = 0;
    bool streaming = true;
    bool longLines = false;
    qint64 longestLongLinePause = 0;
    qint64 longestLongLineBusy = 0;

    // Ticks that come late show how long the event loop was kept from them; the thread's
    // CPU time between two ticks shows how much of that it spent working.
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = ThreadCpuNs();
        if (streaming && lastTick >= 0) {
            if (now - lastTick > longestPause) {
                longestPause = now - lastTick;
                pauseAtLine = peer.linesShown.load();
            }
            longestBusy = std::max(longestBusy, cpu - lastTickCpu);
        }
        if (longLines && lastTick >= 0) {
            longestLongLinePause = std::max(longestLongLinePause, now - lastTick);
            longestLongLineBusy = std::max(longestLongLineBusy, cpu - lastTickCpu);
        }
        lastTick = now;
        lastTickCpu = cpu;
    });

    ChatClient& client = frmKivo.client();
    QObject::connect(&client, &ChatClient::chatLineAdded, [&] {
        if (peer.linesShown.load() == ChatLines) {
            peer.longLinesShown.fetch_add(1);
            peer.longLinesShown.notify_one();
            return;
        }
        const int shown = peer.linesShown.load() + 1;
        if (shown == 1) {
            clock.start();
            ticker.start(TickMs);
        }
        if (shown % BlockLines == 1)
            blockStart.push_back(clock.nsecsElapsed());
        if (shown == ChatLines) {
            linesEnd = clock.nsecsElapsed();
            streaming = false;
        }
        peer.linesShown.store(shown);
        peer.linesShown.notify_one();
    });
    qint64 updatesStart = 0;
    qint64 updatesEnd = 0;
    long rssKb = 0;
    QObject::connect(&client, &ChatClient::membersChanged, [&] {
        const int shown = peer.updatesShown.load() + 1;
        if (shown == 1)
            updatesStart = clock.nsecsElapsed();
        if (shown == MemberUpdates) {
            updatesEnd = clock.nsecsElapsed();
            rssKb = ProcessStats::ResidentKb(0);
            longLines = true;
        }
        if (shown > MemberUpdates) {
            longLines = false;
            application.quit();
            return;
        }
        peer.updatesShown.store(shown);
        peer.updatesShown.notify_one();
    });
    QTimer::singleShot(TimeoutMs, &application, [&] { application.exit(3); });

    frmKivo.ConnectServer(QStringLiteral("127.0.0.1"), QStringLiteral("計測"));
    const int status = application.exec();
    const long rssAfterLongLinesKb = ProcessStats::ResidentKb(0);
    peer.linesShown.store(ChatLines);
    peer.linesShown.notify_one();
    peer.updatesShown.store(MemberUpdates);
    peer.updatesShown.notify_one();
    peer.longLinesShown.store(int(std::size(LongLineBytes)));
    peer.longLinesShown.notify_one();
    frmKivo.client().close();
    peerThread.join();
    if (status != 0 || blockStart.size() < 2) {
        std::fprintf(stderr, "client bench: did not finish (%d lines shown)\n",
                     peer.linesShown.load());
        return 1;
    }
    blockStart.push_back(linesEnd);
    const double firstBlockUs = Microseconds(blockStart[1] - blockStart[0]) / BlockLines;
    const double lastBlockUs =
        Microseconds(blockStart.back() - blockStart[blockStart.size() - 2]) / (BlockLines - 1);
    std::printf("lines=%d lines_per_s=%.0f first_10k_us_per_line=%.1f last_10k_us_per_line=%.1f "
                "last_to_first=%.2f longest_pause_ms=%.1f pause_at_line=%d longest_busy_ms=%.1f "
                "rss_idle_kb=%ld rss_kb=%ld member_updates=%d member_update_us=%.1f "
                "long_lines_kib=256+4096 long_line_pause_ms=%.1f long_line_busy_ms=%.1f "
                "rss_after_long_lines_kb=%ld\n",
                ChatLines, ChatLines / (double(linesEnd) / 1e9), firstBlockUs, lastBlockUs,
                lastBlockUs / firstBlockUs, double(longestPause) / 1e6, pauseAtLine,
                double(longestBusy) / 1e6, rssIdleKb, rssKb, MemberUpdates,
                Microseconds(updatesEnd - updatesStart) / (MemberUpdates - 1),
                double(longestLongLinePause) / 1e6, double(longestLongLineBusy) / 1e6,
                rssAfterLongLinesKb);
    return 0;
}
