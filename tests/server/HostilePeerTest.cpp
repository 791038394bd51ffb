#include "Printers.h"
#include "ServerProcess.h"
#include "Sockets.h"
#include "WirePeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Runs in a network namespace of its own: every attack meets a fresh kivoservd on port 8139,
// with three readers logged in that read at once. Each attack prints its figures on a line
// starting with "figures:" (see docs/reliability.md).
namespace {

constexpr quint16 Port = 8139;
// AddressSanitizer's allocator keeps freed blocks in quarantine and gives nothing back as
// glibc's does, so the server's memory figures only mean something in a plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SanitizedAllocator = true;
#else
constexpr bool SanitizedAllocator = false;
#endif
#else
constexpr bool SanitizedAllocator = false;
#endif
constexpr qint64 MemoryCeilingKb = 64 * 1024;
// The unit's MemoryMax: on a cgroup-v2 host the kernel charges the socket queues to it too.
constexpr qint64 MemoryWithSocketsCeilingKb = 128 * 1024;
// The socket memory a cut reader may leave behind, over what the namespace held before.
constexpr qint64 SocketMemorySlackKb = 1024;
// What the server may keep once an attack is over, above what it held before.
constexpr qint64 MemoryReturnSlackKb = 4 * 1024;
const QByteArray ReaderList = "r0,r1,r2,";
const QString LoggedOut = QStringLiteral("さんがログアウトしました。");
const QString ClientErrorMark = QStringLiteral("\tサーバー　クライアントエラー　");
const QString Refused = QStringLiteral("接続数が上限(100)に達したため、接続を拒否しました。");
const QString LoggedIn = QStringLiteral("さんがログインしました。");
const QString Evicted = QStringLiteral("からの接続が多いため、接続を1件閉じました。");
// One host that floods the table, and the hosts of other users.
constexpr quint32 FloodingHost = 0x7F000002;
constexpr quint32 OtherHosts = 0x7F000100;

struct ProcessFigures {
    qint64 residentKb = 0;
    qint64 peakKb = 0;
    int descriptors = 0;
    double cpuSeconds = 0;
};

qint64 StatusField(const QByteArray& status, const QByteArray& field)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

ProcessFigures Measure(qint64 pid)
{
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QFile status(proc + QStringLiteral("status"));
    QFile stat(proc + QStringLiteral("stat"));
    if (!status.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray statusText = status.readAll();
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QByteArray statText = stat.readAll();
    const QList<QByteArray> fields = statText.mid(statText.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return {StatusField(statusText, "VmRSS"), StatusField(statusText, "VmHWM"),
            int(QDir(proc + QStringLiteral("fd"))
                    .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                    .size()),
            (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks};
}

// The kernel's memory for TCP socket queues in this network namespace, all sockets of the
// server and of the test together ("TCP: ... mem N" in pages).
qint64 SocketMemoryKb()
{
    QFile sockstat(QStringLiteral("/proc/net/sockstat"));
    if (!sockstat.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : sockstat.readAll().split('\n')) {
        if (!line.startsWith("TCP:"))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        const qsizetype at = fields.indexOf("mem");
        if (at >= 0 && at + 1 < fields.size())
            return fields[at + 1].toLongLong() * (::sysconf(_SC_PAGESIZE) / 1024);
    }
    return 0;
}

// A plain non-blocking socket connecting to the server, outside Qt's event loop.
class RawSocket {
public:
    // receiveBuffer > 0 shrinks the socket's receive buffer before connecting; a source
    // address other than 0 (host order, 127.x.y.z) is the address the server sees.
    explicit RawSocket(int receiveBuffer = 0, quint32 source = 0)
        : fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        if (source != 0) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(source);
            EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
        }
        ConnectToLoopback(fd, Port, receiveBuffer);
    }
    ~RawSocket() { close(); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // Sends the bytes once the connection is up.
    bool sendNow(const QByteArray& bytes)
    {
        output = bytes;
        sent = 0;
        return QTest::qWaitFor([&] { return pump() && sent == output.size(); });
    }

    // Bytes sent that the server's end has not acknowledged yet.
    int unacknowledged() const { return UnacknowledgedBytes(fd); }

    // Sends what the socket takes of the rest of output; false once the server has closed.
    bool pump()
    {
        while (sent < output.size()) {
            const ssize_t done = ::send(fd, output.constData() + sent, size_t(output.size() - sent),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (done < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
            sent += done;
        }
        return true;
    }

    // Takes what has arrived; false once the server has closed.
    bool drain()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                received += got;
                continue;
            }
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    int fd;
    QByteArray output;
    qsizetype sent = 0;
    qsizetype received = 0;
};

// A logged-in reader behind a poor link: a 16 KiB receive buffer, read at a steady
// 256 KB/s. It keeps every byte it got.
class SlowReader {
public:
    static constexpr double BytesPerSecond = 256000;

    SlowReader()
        : socket(16 * 1024)
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { read(); });
        clock.start();
        timer.start(5);
    }

    bool isConnected() const { return connected; }

    void read()
    {
        const qsizetype allowed = qsizetype(double(clock.elapsed()) * BytesPerSecond / 1000.0);
        char buffer[16384];
        while (connected && received.size() < allowed) {
            const size_t want = size_t(qMin<qsizetype>(sizeof buffer, allowed - received.size()));
            const ssize_t got = ::recv(socket.fd, buffer, want, MSG_DONTWAIT);
            if (got > 0) {
                received.append(buffer, got);
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                connected = false;
                cutAfterMs = clock.elapsed();
            }
            break;
        }
    }

    RawSocket socket;
    QByteArray received;
    QTimer timer;
    QElapsedTimer clock;
    bool connected = true;
    qint64 cutAfterMs = -1;
};

// A logged-in chatter on a plain socket that reads its echoes as they come.
struct Chatter {
    explicit Chatter(int sendBuffer = 0)
    {
        if (sendBuffer > 0)
            ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        QObject::connect(&reads, &QSocketNotifier::activated, [this] { socket.drain(); });
    }

    RawSocket socket;
    QSocketNotifier reads{socket.fd, QSocketNotifier::Read};
};

// The server, its readers and what the readers must have got.
struct Scene {
    std::unique_ptr<ServerProcess> server;
    std::vector<std::unique_ptr<WirePeer>> readers;
    qint64 pid = 0;
    ProcessFigures before;
    // Peers of the attack that stay connected until the end.
    std::vector<std::unique_ptr<WirePeer>> guests;
    std::unique_ptr<RawSocket> flooder;
    std::unique_ptr<QSocketNotifier> flooderReads;
    std::unique_ptr<SlowReader> slow;
    std::vector<std::unique_ptr<Chatter>> chatters;
    // The largest resident plus socket memory, and socket memory, seen while sampling.
    qint64 peakTotalKb = 0;
    qint64 peakSocketKb = 0;
    qint64 socketBeforeKb = 0;
    QTimer sampler;

    void StartSampling()
    {
        socketBeforeKb = SocketMemoryKb();
        QObject::connect(&sampler, &QTimer::timeout, [this] { Sample(); });
        sampler.start(20);
    }
    void Sample()
    {
        const qint64 socketKb = SocketMemoryKb();
        peakSocketKb = std::max(peakSocketKb, socketKb);
        peakTotalKb = std::max(peakTotalKb, Measure(pid).residentKb + socketKb);
    }

    int Count(const QString& event) { return int(server->lines().filter(event).size()); }
    // Events told so far: each line of the event once, each folded line as many as it counts.
    int Told(const QString& event)
    {
        static const QRegularExpression folded(QStringLiteral("（同じエラー (\\d+) 件）\t"));
        int told = 0;
        for (const QString& line : server->lines().filter(event)) {
            const QRegularExpressionMatch match = folded.match(line);
            told += match.hasMatch() ? match.captured(1).toInt() : 1;
        }
        return told;
    }
    qsizetype LogBytes()
    {
        qsizetype bytes = 0;
        for (const QString& line : server->lines())
            bytes += line.toUtf8().size() + 1;
        return bytes;
    }
    bool WaitCount(const QString& event, int count, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return Count(event) >= count; }, timeoutMs);
    }
    std::unique_ptr<WirePeer> Login(const QByteArray& name, const QByteArray& list)
    {
        auto peer = std::make_unique<WirePeer>(Port);
        EXPECT_TRUE(peer->logIn(name, list)) << name.toStdString();
        return peer;
    }
    // Until the readers have all got the same bytes and nothing more comes for half a second.
    bool WaitQuiet(int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                const qsizetype size = readers[0]->received().size();
                QTest::qWait(500);
                for (const auto& reader : readers) {
                    if (reader->received() != readers[0]->received())
                        return false;
                }
                return readers[0]->received().size() == size;
            },
            timeoutMs);
    }
    void Figures(const char* attack, const QString& extra = {})
    {
        const ProcessFigures now = Measure(pid);
        Sample();
        std::cout << "figures: " << attack << " peak_kb=" << now.peakKb
                  << " rss_before_kb=" << before.residentKb << " rss_after_kb=" << now.residentKb
                  << " socket_before_kb=" << socketBeforeKb << " peak_socket_kb=" << peakSocketKb
                  << " peak_rss_plus_socket_kb=" << peakTotalKb << ' ' << extra.toStdString()
                  << std::endl;
    }
};

// What an attack leaves: the log lines it adds, and a check of the bytes every reader got.
struct Outcome {
    int logLines = 0;
    std::function<bool(const QByteArray&)> readersGot;
};

struct Attack {
    const char* name;
    int loginTimeoutMs;  // 0: the server's own
    int descriptorLimit; // 0: none
    std::function<Outcome(Scene&)> run;
};

void PrintTo(const Attack& attack, std::ostream* out)
{
    *out << attack.name;
}

std::function<bool(const QByteArray&)> Exactly(const QByteArray& expected)
{
    return [expected](const QByteArray& got) { return got == expected; };
}

QByteArray Repeated(const QByteArray& message, int times)
{
    QByteArray all;
    for (int i = 0; i < times; ++i)
        all.append(message);
    return all;
}

// A logged-in peer sends 16 KB MSGs as fast as the server takes them, for three seconds,
// and reads its own echoes as they come.
Outcome Flood(Scene& scene)
{
    scene.flooder = std::make_unique<RawSocket>();
    RawSocket& flooder = *scene.flooder;
    scene.flooderReads = std::make_unique<QSocketNotifier>(flooder.fd, QSocketNotifier::Read);
    QObject::connect(scene.flooderReads.get(), &QSocketNotifier::activated,
                     [&flooder] { flooder.drain(); });
    EXPECT_TRUE(flooder.sendNow("CONNECT flood"));
    EXPECT_TRUE(scene.readers[0]->waitFor("IN " + ReaderList + "flood,"));
    flooder.output.clear();
    flooder.sent = 0;
    for (char fill = 'a'; fill <= 'z'; ++fill)
        flooder.output.append("MSG " + QByteArray(16000, fill));
    QElapsedTimer clock;
    clock.start();
    qint64 offered = 0;
    while (clock.elapsed() < 3000) {
        if (flooder.sent == flooder.output.size()) {
            offered += flooder.sent;
            flooder.sent = 0;
        }
        EXPECT_TRUE(flooder.pump());
        QCoreApplication::processEvents();
    }
    offered += flooder.sent;
    // What the sockets still hold reaches the readers at the budget's pace.
    EXPECT_TRUE(QTest::qWaitFor([&] { return flooder.unacknowledged() == 0; }, 30000));
    EXPECT_TRUE(scene.WaitQuiet(30000));
    scene.Figures("flood", QStringLiteral("offered_bytes=%1 relayed_bytes_per_reader=%2")
                               .arg(offered)
                               .arg(scene.readers[0]->received().size()));
    return {1, [](const QByteArray& got) {
                return got.startsWith("IN " + ReaderList + "flood,SEND flood: a");
            }};
}

// One MSG of 32 MiB from a connection that never logs in; the login timeout ends it.
Outcome HugeMessage(Scene& scene)
{
    const QByteArray message = "MSG " + QByteArray(32 * 1024 * 1024, 'x');
    RawSocket sender;
    sender.output = message;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sender.pump(); }, 20000)) << "never closed";
    EXPECT_LT(sender.sent, sender.output.size()) << "the server closed it before the end";
    EXPECT_TRUE(scene.WaitCount(LoggedOut, 1));
    scene.Figures(
        "huge-message",
        QStringLiteral("taken_bytes=%1 closed_after_ms=%2").arg(sender.sent).arg(clock.elapsed()));
    return {1, [](const QByteArray& got) {
                const QByteArray tail = "OUT " + ReaderList + "SEND r0: after";
                if (got == tail)
                    return true; // the first read held less than the keyword
                const QByteArray relayed = got.chopped(tail.size()).mid(7);
                return got.startsWith("SEND : ") && got.endsWith(tail) &&
                       relayed.size() <= 68 * 1024 && relayed.count('x') == relayed.size();
            }};
}

// 97 connections that never log in fill the table with the readers; a login succeeds once
// the login timeout has closed them.
Outcome IdleConnections(Scene& scene)
{
    std::vector<std::unique_ptr<RawSocket>> idle;
    for (int i = 0; i < 97; ++i)
        idle.push_back(std::make_unique<RawSocket>());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(scene.WaitCount(LoggedOut, 97));
    scene.guests.push_back(scene.Login("late", ReaderList + "late,"));
    scene.Figures("idle", QStringLiteral("slot_free_after_ms=%1").arg(clock.elapsed()));
    return {98, Exactly(Repeated("OUT " + ReaderList, 97) + "IN " + ReaderList + "late," +
                        "SEND r0: after")};
}

// Under a limit of 64 descriptors, 100 connections: accepting pauses without spinning, the
// readers chat on, and once descriptors are free again every waiting connection is taken.
Outcome DescriptorLimit(Scene& scene)
{
    std::vector<std::unique_ptr<RawSocket>> crowd;
    for (int i = 0; i < 100; ++i)
        crowd.push_back(std::make_unique<RawSocket>());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Measure(scene.pid).descriptors >= 64; }, 10000));
    const double cpuBefore = Measure(scene.pid).cpuSeconds;
    // A quiet stretch: the server must not use it up spinning on accept().
    QTest::qWait(2000);
    const double cpuSpent = Measure(scene.pid).cpuSeconds - cpuBefore;
    EXPECT_LT(cpuSpent, 0.5) << "the server spins at the descriptor limit";

    scene.readers[0]->send("MSG during");
    for (const auto& reader : scene.readers)
        EXPECT_TRUE(reader->waitFor("SEND r0: during"));
    QElapsedTimer clock;
    clock.start();
    crowd.clear();
    EXPECT_TRUE(scene.WaitCount(LoggedOut, 100));
    scene.Figures("descriptor-limit", QStringLiteral("cpu_seconds_in_2s=%1 all_closed_after_ms=%2")
                                          .arg(cpuSpent)
                                          .arg(clock.elapsed()));
    scene.guests.push_back(scene.Login("late", ReaderList + "late,"));
    return {101, Exactly("SEND r0: during" + Repeated("OUT " + ReaderList, 100) + "IN " +
                         ReaderList + "late," + "SEND r0: after")};
}

// 200 connects at once: those that fit the table are taken, the rest refused, all promptly.
Outcome ConnectBurst(Scene& scene)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<RawSocket>> burst;
    for (int i = 0; i < 200; ++i)
        burst.push_back(std::make_unique<RawSocket>());
    int refused = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            refused = 0;
            for (const auto& socket : burst) {
                pollfd entry{socket->fd, POLLIN, 0};
                refused += ::poll(&entry, 1, 0) == 1 && !socket->drain() ? 1 : 0;
            }
            return refused == 103;
        },
        10000))
        << refused << " refused";
    const qint64 answeredMs = clock.elapsed();
    // The first refusal is a line, the rest are counted into folded lines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return scene.Told(Refused) == 103; }, 20000))
        << scene.Told(Refused);
    const int refusalLines = scene.Count(Refused);
    EXPECT_LE(refusalLines, 4);
    EXPECT_EQ(Measure(scene.pid).descriptors, scene.before.descriptors + 97);
    scene.Figures(
        "connect-burst",
        QStringLiteral("all_answered_ms=%1 refusal_lines=%2").arg(answeredMs).arg(refusalLines));
    burst.clear();
    EXPECT_TRUE(scene.WaitCount(LoggedOut, 97));
    return {refusalLines + 97, Exactly(Repeated("OUT " + ReaderList, 97) + "SEND r0: after")};
}

// One host holds the rest of the table and redials the moment it is refused, for three
// seconds: the log gets a line a second, not one per attempt.
Outcome Redial(Scene& scene)
{
    std::vector<std::unique_ptr<RawSocket>> holders;
    for (int i = 0; i < 97; ++i)
        holders.push_back(std::make_unique<RawSocket>());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Measure(scene.pid).descriptors >= scene.before.descriptors + 97; }));
    const qsizetype logBefore = scene.LogBytes();
    int attempts = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000) {
        RawSocket redial;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            pollfd entry{redial.fd, POLLIN, 0};
            return ::poll(&entry, 1, 0) == 1 && !redial.drain();
        })) << "attempt "
            << attempts << " was not refused";
        ++attempts;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return scene.Told(Refused) == attempts; }, 20000))
        << scene.Told(Refused) << " of " << attempts;
    const int refusalLines = scene.Count(Refused);
    EXPECT_LE(refusalLines, 8) << "a line a second at most, and the first";
    scene.Figures("redial", QStringLiteral("attempts=%1 refusal_lines=%2 log_bytes_per_attempt=%3")
                                .arg(attempts)
                                .arg(refusalLines)
                                .arg(double(scene.LogBytes() - logBefore) / attempts, 0, 'f', 1));
    holders.clear();
    EXPECT_TRUE(scene.WaitCount(LoggedOut, 97));
    return {refusalLines + 97, Exactly(Repeated("OUT " + ReaderList, 97) + "SEND r0: after")};
}

// 96 logged-in users vanish at once with a reset (99 leave counting the readers' view): one
// error line for each kind of failure and folded counts, besides the logouts.
Outcome VanishTogether(Scene& scene)
{
    std::vector<std::unique_ptr<RawSocket>> users;
    QByteArray list = ReaderList;
    for (int i = 0; i < 96; ++i) {
        auto socket = std::make_unique<RawSocket>();
        const QByteArray name = "v" + QByteArray::number(i);
        EXPECT_TRUE(socket->sendNow("CONNECT " + name));
        list.append(name + ',');
        EXPECT_TRUE(scene.readers[0]->waitFor("IN " + list));
        users.push_back(std::move(socket));
    }
    scene.readers[0]->send("MSG bye");
    EXPECT_TRUE(scene.readers[0]->waitFor("SEND r0: bye"));
    for (auto& user : users) {
        const linger reset{1, 0};
        ::setsockopt(user->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        user->close();
    }
    EXPECT_TRUE(scene.WaitCount(LoggedOut, 96));
    EXPECT_TRUE(QTest::qWaitFor([&] { return scene.Told(ClientErrorMark) == 96; }, 20000))
        << scene.Told(ClientErrorMark);
    const int errorLines = scene.Count(ClientErrorMark);
    EXPECT_LE(errorLines, 6) << "a first and a folded line for each kind of failure";
    scene.Figures("vanish-together", QStringLiteral("client_error_lines=%1").arg(errorLines));
    return {2 * 96, [](const QByteArray& got) {
                return got.count("OUT ") == 96 &&
                       got.endsWith("OUT " + ReaderList + "SEND r0: after");
            }};
}

// 40 logged-in peers that never read: together they pass the bound on all waiting output
// before each passes its own, so the ones furthest behind are cut first. The memory they
// held goes back.
Outcome StuckReaders(Scene& scene)
{
    constexpr int StuckCount = 40;
    std::vector<std::unique_ptr<RawSocket>> stuck;
    QByteArray list = ReaderList;
    for (int i = 0; i < StuckCount; ++i) {
        auto socket = std::make_unique<RawSocket>(4096);
        const QByteArray name = "s" + QByteArray::number(i);
        EXPECT_TRUE(socket->sendNow("CONNECT " + name));
        list.append(name + ',');
        EXPECT_TRUE(scene.readers[0]->waitFor("IN " + list));
        stuck.push_back(std::move(socket));
    }
    // The token ends each line, so that finding it in what arrived stays cheap.
    const QByteArray filler(16000, 'y');
    WirePeer& sender = *scene.readers[0];
    for (int i = 0; i < 4000 && scene.Count(LoggedOut) < StuckCount; ++i) {
        const QByteArray token = "#" + QByteArray::number(i) + "#";
        const qsizetype from = sender.received().size();
        sender.send("MSG " + filler + token);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sender.received().indexOf(token, from) >= 0; }))
            << "line " << i;
    }
    EXPECT_TRUE(scene.WaitCount(LoggedOut, StuckCount));
    const qint64 peak = Measure(scene.pid).peakKb;
    // The figures after the cut, once the stuck connections' sockets are gone.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Measure(scene.pid).descriptors <= scene.before.descriptors + 1; }));
    // Cut readers are reset: the kernel keeps none of their unsent output.
    QElapsedTimer clock;
    clock.start();
    const bool socketMemoryBack = QTest::qWaitFor(
        [&] { return SocketMemoryKb() <= scene.socketBeforeKb + SocketMemorySlackKb; }, 10000);
    scene.Figures("stuck-readers", QStringLiteral("peak_while_stuck_kb=%1 socket_after_cut_kb=%2 "
                                                  "socket_back_after_ms=%3")
                                       .arg(peak)
                                       .arg(SocketMemoryKb())
                                       .arg(socketMemoryBack ? clock.elapsed() : -1));
    EXPECT_TRUE(socketMemoryBack) << SocketMemoryKb() << " KiB of socket memory left";
    return {
        2 * StuckCount, [](const QByteArray& got) {
            return got.count("OUT ") == StuckCount &&
                   got.mid(got.lastIndexOf("OUT ")).startsWith("OUT " + ReaderList + "SEND r0: ");
        }};
}

// Logs the slow reader in as "slow" after the three readers.
void LogInSlowReader(Scene& scene)
{
    scene.slow = std::make_unique<SlowReader>();
    EXPECT_TRUE(scene.slow->socket.sendNow("CONNECT slow"));
    EXPECT_TRUE(scene.readers[0]->waitFor("IN " + ReaderList + "slow,"));
}

// Logs in count chatters named c0, c1, ... after the slow reader.
void LogInChatters(Scene& scene, int count, int sendBuffer)
{
    QByteArray list = ReaderList + "slow,";
    for (int k = 0; k < count; ++k) {
        auto chatter = std::make_unique<Chatter>(sendBuffer);
        const QByteArray name = "c" + QByteArray::number(k);
        EXPECT_TRUE(chatter->socket.sendNow("CONNECT " + name));
        list.append(name + ',');
        EXPECT_TRUE(scene.readers[0]->waitFor("IN " + list));
        chatter->socket.output.clear();
        chatter->socket.sent = 0;
        scene.chatters.push_back(std::move(chatter));
    }
}

// Line i of chatter k: its numbers first, then the filler.
QByteArray ChatLine(int k, int i, qsizetype size)
{
    const QByteArray head = QByteArray::number(k) + '.' + QByteArray::number(i) + '|';
    return head + QByteArray(size - head.size(), 'z');
}

// Whether the chat from "from" on is exactly every chatter's lines, each whole, each
// chatter's in order: sent[k] lines of the given size from chatter k.
bool EveryLineInOrder(const QByteArray& chat, const std::vector<int>& sent, qsizetype size)
{
    std::vector<int> next(sent.size(), 0);
    qsizetype at = 0;
    while (at < chat.size()) {
        const qsizetype end = chat.indexOf("SEND ", at + 1);
        const QByteArray message = chat.mid(at, (end < 0 ? chat.size() : end) - at);
        const qsizetype colon = message.indexOf(": ");
        const int k = message.mid(6, colon - 6).toInt();
        if (!message.startsWith("SEND c") || colon < 0 || k < 0 || size_t(k) >= sent.size() ||
            message.mid(colon + 2) != ChatLine(k, next[size_t(k)], size))
            return false;
        ++next[size_t(k)];
        at = end < 0 ? chat.size() : end;
    }
    return next == sent;
}

// Chatter k has sent its line and the server has read all of it, so the next line goes
// out as a message of its own, as a client's does.
bool Taken(const Chatter& chatter)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(chatter.socket.fd, reinterpret_cast<sockaddr*>(&local), &length);
    return chatter.socket.sent == chatter.socket.output.size() &&
           chatter.socket.unacknowledged() == 0 && UnreadBytes(Port, ntohs(local.sin_port)) == 0;
}

// The chatters send lines of the given size, each every periodMs if the previous one has
// been taken (0: at once), for durationMs; returns how many lines each sent. The longest
// time a prompt reader got nothing in the meantime is the time the chat was held.
std::vector<int> Chat(Scene& scene, qsizetype lineSize, int periodMs, int durationMs,
                      qint64* longestGapMs)
{
    std::vector<int> sent(scene.chatters.size(), 0);
    std::vector<qint64> due(scene.chatters.size(), 0);
    QElapsedTimer clock;
    clock.start();
    qint64 lastArrival = 0;
    *longestGapMs = 0;
    const QMetaObject::Connection watch =
        QObject::connect(&scene.readers[0]->socket(), &QTcpSocket::readyRead, [&] {
            *longestGapMs = std::max(*longestGapMs, clock.elapsed() - lastArrival);
            lastArrival = clock.elapsed();
        });
    while (clock.elapsed() < durationMs) {
        for (size_t k = 0; k < scene.chatters.size(); ++k) {
            RawSocket& socket = scene.chatters[k]->socket;
            if (clock.elapsed() >= due[k] && Taken(*scene.chatters[k])) {
                socket.output = "MSG " + ChatLine(int(k), sent[k]++, lineSize);
                socket.sent = 0;
                due[k] = clock.elapsed() + periodMs;
            }
            EXPECT_TRUE(socket.pump());
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    for (const auto& chatter : scene.chatters)
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return chatter->socket.pump() && Taken(*chatter); }, 30000));
    QObject::disconnect(watch);
    return sent;
}

// The slow reader is still there and got what the prompt readers got, every line whole
// and in order.
Outcome SlowReaderSurvives(Scene& scene, const char* attack, const std::vector<int>& sent,
                           qsizetype lineSize, qint64 longestGapMs)
{
    EXPECT_TRUE(scene.WaitQuiet(30000));
    const QByteArray all = scene.readers[0]->received();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !scene.slow->isConnected() || scene.slow->received.size() >= all.size(); },
        60000));
    const qsizetype chatFrom = all.indexOf("SEND ");
    const bool inOrder = EveryLineInOrder(all.mid(chatFrom), sent, lineSize);
    int lines = 0;
    for (int count : sent)
        lines += count;
    scene.Figures(attack, QStringLiteral("slow_reader_connected=%1 slow_reader_cut_after_ms=%2 "
                                         "slow_reader_bytes=%3 reader_bytes=%4 lines=%5 "
                                         "longest_hold_ms=%6")
                              .arg(scene.slow->isConnected())
                              .arg(scene.slow->cutAfterMs)
                              .arg(scene.slow->received.size())
                              .arg(all.size())
                              .arg(lines)
                              .arg(longestGapMs));
    EXPECT_TRUE(scene.slow->isConnected()) << "cut after " << scene.slow->cutAfterMs << " ms";
    EXPECT_EQ(scene.slow->received, all) << "the slow reader got what the prompt ones got";
    EXPECT_TRUE(inOrder) << "every line whole, each sender's in order";
    // They leave, so that the descriptors and memory after the attack can be compared.
    const int peers = 1 + int(scene.chatters.size());
    scene.slow.reset();
    scene.chatters.clear();
    EXPECT_TRUE(scene.WaitCount(LoggedOut, peers));
    return {2 * peers, [all](const QByteArray& got) { return got.startsWith(all); }};
}

// One user sends 60 KB lines, each as soon as the server has taken the last, for five
// seconds, while a reader behind a poor link listens.
Outcome SlowReaderOneFlooder(Scene& scene)
{
    LogInSlowReader(scene);
    LogInChatters(scene, 1, 128 * 1024);
    qint64 longestGapMs = 0;
    const std::vector<int> sent = Chat(scene, 60000, 0, 5000, &longestGapMs);
    return SlowReaderSurvives(scene, "slow-reader-one-flooder", sent, 60000, longestGapMs);
}

// 20 users each send a 10 KB line every 100 ms (100 KB/s each) for five seconds.
Outcome SlowReaderCrowd(Scene& scene)
{
    LogInSlowReader(scene);
    LogInChatters(scene, 20, 0);
    qint64 longestGapMs = 0;
    const std::vector<int> sent = Chat(scene, 10000, 100, 5000, &longestGapMs);
    return SlowReaderSurvives(scene, "slow-reader-crowd", sent, 10000, longestGapMs);
}

// Logs in from its own host and waits for the answer: true when it got its IN and is still
// connected, false when the server closed it.
bool LogInFrom(RawSocket& socket, const QByteArray& name)
{
    if (!socket.sendNow("CONNECT " + name))
        return false;
    bool open = true;
    const bool answered = QTest::qWaitFor(
        [&] {
            open = socket.drain();
            return !open || socket.received > 0;
        },
        10000);
    return answered && open && socket.received > 0;
}

// A user ID of 65,000 bytes: every reader gets it cut to 255 bytes on a character boundary,
// and chat stays prompt.
Outcome LongName(Scene& scene)
{
    const QByteArray kanji = "\x93\xFA"; // 日
    const QByteArray name = "a" + kanji.repeated(32500);
    const QByteArray cut = "a" + kanji.repeated(127);
    scene.guests.push_back(scene.Login(name, ReaderList + cut + ","));
    QElapsedTimer clock;
    clock.start();
    qint64 slowest = 0;
    for (int i = 0; i < 20; ++i) {
        const QByteArray line = "SEND " + cut + ": x" + QByteArray::number(i);
        const qint64 start = clock.elapsed();
        scene.guests.back()->send("MSG x" + QByteArray::number(i));
        EXPECT_TRUE(scene.readers[2]->waitFor(line));
        slowest = qMax(slowest, clock.elapsed() - start);
    }
    scene.Figures("long-name", QStringLiteral("name_bytes=%1 in_bytes_per_reader=%2 "
                                              "slowest_chat_round_trip_ms=%3")
                                   .arg(name.size())
                                   .arg(scene.readers[0]->received().indexOf("SEND "))
                                   .arg(slowest));
    QByteArray expected = "IN " + ReaderList + cut + ",";
    for (int i = 0; i < 20; ++i)
        expected += "SEND " + cut + ": x" + QByteArray::number(i);
    return {1, Exactly(expected + "SEND r0: after")};
}

// 97 logged-in, silent connections from one host fill the table beside the readers; 20 users
// from other hosts then log in, each in the slot of the host's oldest silent member.
Outcome SilentHost(Scene& scene)
{
    constexpr int Hogs = 97;
    constexpr int Newcomers = 20;
    std::vector<std::unique_ptr<RawSocket>> hogs;
    for (int i = 0; i < Hogs; ++i) {
        hogs.push_back(std::make_unique<RawSocket>(0, FloodingHost));
        EXPECT_TRUE(hogs.back()->sendNow("CONNECT h" + QByteArray::number(i)));
    }
    EXPECT_TRUE(scene.WaitCount(LoggedIn, 3 + Hogs));
    std::vector<std::unique_ptr<RawSocket>> newcomers;
    int loggedIn = 0;
    for (int i = 0; i < Newcomers; ++i) {
        newcomers.push_back(std::make_unique<RawSocket>(0, OtherHosts + quint32(i)));
        loggedIn += LogInFrom(*newcomers.back(), "n" + QByteArray::number(i)) ? 1 : 0;
    }
    EXPECT_EQ(loggedIn, Newcomers);
    EXPECT_EQ(scene.Count(Evicted), Newcomers);
    EXPECT_EQ(scene.Count(QStringLiteral("同じアドレス(127.0.0.2)からの")), Newcomers);
    scene.Figures("silent-host", QStringLiteral("logins_from_other_hosts=%1/%2 refused=%3")
                                     .arg(loggedIn)
                                     .arg(Newcomers)
                                     .arg(scene.Count(Refused)));
    hogs.clear();
    newcomers.clear();
    EXPECT_TRUE(scene.WaitCount(LoggedOut, Hogs + Newcomers));
    // Logins, then for each newcomer one eviction line, the logout of the hog and its login;
    // then everyone left.
    return {Hogs + 3 * Newcomers + Hogs, [](const QByteArray& got) {
                return got.count("IN ") == Hogs + Newcomers &&
                       got.count("OUT ") == Newcomers + Hogs &&
                       got.contains("OUT " + ReaderList + "h20,") &&
                       got.endsWith("OUT " + ReaderList + "SEND r0: after");
            }};
}

// 100 connections from one host that never log in and redial the moment they are cut (the
// login timeout is 1 s here), while 70 users from other hosts log in one after another and
// leave again.
Outcome RedialingHost(Scene& scene)
{
    constexpr int Attackers = 100;
    constexpr int Newcomers = 70;
    std::vector<std::unique_ptr<RawSocket>> attackers;
    for (int i = 0; i < Attackers; ++i)
        attackers.push_back(std::make_unique<RawSocket>(0, FloodingHost));
    const auto redial = [&] {
        for (auto& attacker : attackers) {
            if (!attacker->drain())
                attacker = std::make_unique<RawSocket>(0, FloodingHost);
        }
    };
    QElapsedTimer clock;
    clock.start();
    int loggedIn = 0;
    for (int i = 0; i < Newcomers; ++i) {
        const qint64 due = 100 * (i + 1);
        while (clock.elapsed() < due) {
            redial();
            QTest::qWait(5);
        }
        RawSocket newcomer(0, OtherHosts + quint32(i));
        loggedIn += LogInFrom(newcomer, "n" + QByteArray::number(i)) ? 1 : 0;
    }
    const int evicted = scene.Count(Evicted);
    scene.Figures("redialing-host",
                  QStringLiteral("logins_from_other_hosts=%1/%2 in_ms=%3 evictions=%4 "
                                 "refusal_lines=%5")
                      .arg(loggedIn)
                      .arg(Newcomers)
                      .arg(clock.elapsed())
                      .arg(evicted)
                      .arg(scene.Count(Refused)));
    EXPECT_GE(loggedIn, Newcomers * 9 / 10) << "one host locks the others out";
    attackers.clear();
    // The attack is over once every connection it made is logged out.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Measure(scene.pid).descriptors <= scene.before.descriptors; }, 20000));
    // The last fold of refusals is told once its second is over: the log is complete when a
    // longer stretch has passed without a line.
    qsizetype seen = -1;
    QElapsedTimer quiet;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const qsizetype now = scene.server->lines().size();
            if (now != seen) {
                seen = now;
                quiet.restart();
            }
            return quiet.elapsed() > 1500;
        },
        20000));
    const int lines = scene.Count(LoggedIn) - 3 + scene.Count(LoggedOut) + scene.Count(Evicted) +
                      scene.Count(Refused);
    EXPECT_EQ(scene.Count(LoggedIn) - 3, loggedIn);
    return {lines, [loggedIn](const QByteArray& got) {
                return got.count("IN ") == loggedIn && got.count("OUT ") >= loggedIn &&
                       got.endsWith("OUT " + ReaderList + "SEND r0: after");
            }};
}

// A connection that never logs in, while the others chat, log in and leave, hears nothing;
// once it logs in, its own IN is the first thing it gets.
Outcome DeafListener(Scene& scene)
{
    scene.flooder = std::make_unique<RawSocket>();
    RawSocket& listener = *scene.flooder;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Measure(scene.pid).descriptors > scene.before.descriptors; }));
    scene.readers[0]->send("MSG before");
    EXPECT_TRUE(scene.readers[2]->waitFor("SEND r0: before"));
    {
        auto guest = scene.Login("g", ReaderList + "g,");
        guest->send("MSG hi");
        EXPECT_TRUE(scene.readers[2]->waitFor("SEND g: hi"));
    }
    EXPECT_TRUE(scene.readers[2]->waitFor("OUT " + ReaderList));
    EXPECT_TRUE(listener.drain());
    const qsizetype heard = listener.received;
    EXPECT_EQ(heard, 0) << "a connection that has not logged in hears the chat";
    const QByteArray ownIn = "IN " + ReaderList + "deaf,";
    EXPECT_TRUE(listener.sendNow("CONNECT deaf"));
    EXPECT_TRUE(scene.readers[2]->waitFor(ownIn));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return listener.drain() && listener.received >= ownIn.size(); }));
    EXPECT_EQ(listener.received - heard, ownIn.size());
    scene.Figures("deaf-listener", QStringLiteral("bytes_heard_before_login=%1").arg(heard));
    return {3, Exactly("SEND r0: before" + ("IN " + ReaderList + "g,") + "SEND g: hi" +
                       ("OUT " + ReaderList) + ownIn + "SEND r0: after")};
}

class HostilePeerTest : public ::testing::TestWithParam<Attack> {};

TEST_P(HostilePeerTest, OnePeerNeverTakesTheChatDown)
{
    const Attack& attack = GetParam();
    QStringList environment;
    if (attack.loginTimeoutMs > 0)
        environment.append(
            QStringLiteral("KIVOSERVD_LOGIN_TIMEOUT_MS=%1").arg(attack.loginTimeoutMs));
    Scene scene;
    scene.server =
        std::make_unique<ServerProcess>(QStringList{}, environment, attack.descriptorLimit);
    ASSERT_TRUE(scene.server->waitForLine(QStringLiteral("コネクション開始")));
    scene.pid = scene.server->process.processId();
    QByteArray list;
    for (int i = 0; i < 3; ++i) {
        const QByteArray name = "r" + QByteArray::number(i);
        list.append(name + ',');
        scene.readers.push_back(scene.Login(name, list));
    }
    for (const auto& reader : scene.readers)
        ASSERT_TRUE(reader->waitFor("IN " + ReaderList));
    for (const auto& reader : scene.readers)
        reader->clearReceived();
    scene.before = Measure(scene.pid);
    scene.StartSampling();

    const Outcome outcome = attack.run(scene);

    scene.readers[0]->send("MSG after");
    for (const auto& reader : scene.readers) {
        ASSERT_TRUE(reader->waitFor("SEND r0: after", 30000));
        EXPECT_TRUE(reader->isConnected());
        EXPECT_EQ(reader->received(), scene.readers[0]->received()) << "every reader got the same";
    }
    EXPECT_TRUE(outcome.readersGot(scene.readers[0]->received()))
        << scene.readers[0]->received().left(200).toStdString() << " … "
        << scene.readers[0]->received().right(200).toStdString();
    // Peers that vanish with a reset also leave one error line each, as many as the kernel
    // turned their close into a reset; every other event is counted exactly.
    const auto eventLines = [&] {
        QStringList lines = scene.server->lines();
        lines.removeIf([](const QString& line) { return line.contains(ClientErrorMark); });
        return lines.size();
    };
    const int expectedLines = 1 + 3 + outcome.logLines;
    EXPECT_TRUE(QTest::qWaitFor([&] { return eventLines() >= expectedLines; }));
    EXPECT_EQ(eventLines(), expectedLines);

    EXPECT_TRUE(QTest::qWaitFor([&] {
        return Measure(scene.pid).descriptors <= scene.before.descriptors + 1;
    })) << "descriptors of closed connections are given back";
    if (SanitizedAllocator)
        return;
    const ProcessFigures after = Measure(scene.pid);
    EXPECT_LT(after.peakKb, MemoryCeilingKb);
    EXPECT_LT(scene.peakTotalKb, MemoryWithSocketsCeilingKb)
        << "resident and socket memory together, as the unit's memory bound counts them";
    EXPECT_LT(after.residentKb, scene.before.residentKb + MemoryReturnSlackKb)
        << "memory goes back once the attack is over";
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HostilePeerTest,
    ::testing::Values(
        Attack{"Flood", 0, 0, &Flood}, Attack{"HugeMessage", 2000, 0, &HugeMessage},
        Attack{"IdleConnections", 2000, 0, &IdleConnections},
        Attack{"DescriptorLimit", 0, 64, &DescriptorLimit},
        Attack{"ConnectBurst", 0, 0, &ConnectBurst}, Attack{"StuckReaders", 0, 0, &StuckReaders},
        Attack{"SlowReaderOneFlooder", 0, 0, &SlowReaderOneFlooder},
        Attack{"SlowReaderCrowd", 0, 0, &SlowReaderCrowd}, Attack{"Redial", 0, 0, &Redial},
        Attack{"VanishTogether", 0, 0, &VanishTogether}, Attack{"LongName", 0, 0, &LongName},
        Attack{"SilentHost", 0, 0, &SilentHost}, Attack{"RedialingHost", 1000, 0, &RedialingHost},
        Attack{"DeafListener", 0, 0, &DeafListener}),
    [](const ::testing::TestParamInfo<Attack>& test) { return std::string(test.param.name); });

} // namespace
