#include "HostileAttacks.h"

#include "Waits.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 Port = 8139;
constexpr int TypedLines = 20;
constexpr int TypingPeriodMs = 150;
constexpr qsizetype PastedLineSize = 60000;
constexpr int PasterSendBuffer = 128 * 1024;
// The hosts of these attacks, each an address of its own.
constexpr quint32 TerminalHost = 0x7F000003;
constexpr quint32 ChurningHost = 0x7F000009;
constexpr quint32 BurstingHost = 0x7F00000A;
constexpr quint32 LateHost = 0x7F00000B;
constexpr quint32 AttackingHosts = 0x7F000014; // 127.0.0.20 and on
constexpr quint32 OtherHosts = 0x7F000200;

QByteArray TypedLine(int k)
{
    return "typed-" + QByteArray::number(k) + "-end";
}

// A reader's stream cut where each message the server sends starts: no name or line of these
// attacks holds a keyword.
QList<QByteArray> Messages(const QByteArray& stream)
{
    static const QByteArray keywords[] = {"SEND ", "IN ", "OUT "};
    qsizetype next[3];
    for (int i = 0; i < 3; ++i)
        next[i] = stream.indexOf(keywords[i]);
    QList<QByteArray> messages;
    qsizetype at = 0;
    while (at < stream.size()) {
        qsizetype end = stream.size();
        for (int i = 0; i < 3; ++i) {
            if (next[i] >= 0 && next[i] <= at)
                next[i] = stream.indexOf(keywords[i], at + 1);
            if (next[i] >= 0)
                end = std::min(end, next[i]);
        }
        messages.append(stream.mid(at, end - at));
        at = end;
    }
    return messages;
}

// The typed lines that arrived as a SEND of their own, not merged with the next ones.
int OwnSends(const QList<QByteArray>& messages)
{
    std::set<QByteArray> own;
    for (const QByteArray& message : messages) {
        if (message.startsWith("SEND typist: "))
            own.insert(message);
    }
    int count = 0;
    for (int k = 0; k < TypedLines; ++k)
        count += own.count("SEND typist: " + TypedLine(k)) ? 1 : 0;
    return count;
}

// The paster's lines are all there, each whole and in order.
bool PastedWhole(const QList<QByteArray>& messages, int pasted)
{
    int next = 0;
    for (const QByteArray& message : messages) {
        if (!message.startsWith("SEND c0: "))
            continue;
        if (message != "SEND c0: " + ChatLine(0, next, PastedLineSize))
            return false;
        ++next;
    }
    return next == pasted;
}

qint64 Percentile(std::vector<qint64> values, double share)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto at = size_t(std::ceil(share * double(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

struct Typing {
    int pasted = 0;
    std::vector<qint64> delaysMs; // from each typed line's send to its arrival at r1
};

// The typist sends a line every TypingPeriodMs as a person types, whether or not the server
// has read the last; the paster sends its next 60 KB line once the server has taken the one
// before. Goes on until the typist is done and enough() holds, or a minute has passed;
// enough() is asked all along.
Typing TypeBesidePaster(Scene& scene, Chatter& paster, Chatter& typist,
                        const std::function<bool()>& enough)
{
    Typing typing;
    std::vector<qint64> sentAt(TypedLines, 0);
    QElapsedTimer clock;
    clock.start();
    // The typed lines come in order; what was searched is not searched again.
    WirePeer& watched = *scene.readers[1];
    qsizetype searchFrom = watched.received().size();
    int typed = 0;
    const auto collect = [&] {
        while (typing.delaysMs.size() < size_t(typed)) {
            const size_t next = typing.delaysMs.size();
            const qsizetype at = watched.received().indexOf(TypedLine(int(next)), searchFrom);
            if (at < 0) {
                searchFrom = std::max(searchFrom, watched.received().size() - 32);
                return;
            }
            typing.delaysMs.push_back(clock.elapsed() - sentAt[next]);
            searchFrom = at;
        }
    };
    const QMetaObject::Connection watch =
        QObject::connect(&watched.socket(), &QTcpSocket::readyRead, collect);
    while (clock.elapsed() < 60000) {
        if (enough() && typed == TypedLines)
            break;
        if (typed < TypedLines && clock.elapsed() >= qint64(typed) * TypingPeriodMs) {
            typist.socket.output.append("MSG " + TypedLine(typed));
            sentAt[size_t(typed++)] = clock.elapsed();
        }
        if (paster.isTaken()) {
            paster.socket.output = "MSG " + ChatLine(0, typing.pasted++, PastedLineSize);
            paster.socket.sent = 0;
        }
        EXPECT_TRUE(typist.socket.pump());
        EXPECT_TRUE(paster.socket.pump());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    EXPECT_TRUE(PollUntil([&] { return paster.socket.pump() && paster.isTaken(); }, 30000));
    EXPECT_TRUE(PollUntil([&] { return typist.socket.pump() && typist.isTaken(); }, 30000));
    EXPECT_TRUE(WaitUntil(
        [&] {
            collect();
            return typing.delaysMs.size() == size_t(TypedLines);
        },
        30000))
        << typing.delaysMs.size() << " typed lines arrived";
    QObject::disconnect(watch);
    return typing;
}

// Every typed line reached every prompt reader as a SEND of its own, and every pasted line
// whole; the figures say how long the typed lines took.
void CheckTyping(Scene& scene, const char* attack, const Typing& typing, const QString& extra)
{
    EXPECT_TRUE(scene.WaitQuiet(30000));
    int ownAtR1 = 0;
    for (size_t i = 0; i < scene.readers.size(); ++i) {
        const QList<QByteArray> messages = Messages(scene.readers[i]->received());
        const int own = OwnSends(messages);
        if (i == 1)
            ownAtR1 = own;
        EXPECT_EQ(own, TypedLines) << "typed lines that reached r" << i << " as their own SEND";
        EXPECT_TRUE(PastedWhole(messages, typing.pasted)) << "r" << i << " got a pasted line cut";
    }
    scene.Figures(attack, QStringLiteral("typist_own_sends=%1/%2 delay_p50_ms=%3 delay_p99_ms=%4 "
                                         "delay_max_ms=%5 pasted_lines=%6 %7")
                              .arg(ownAtR1)
                              .arg(TypedLines)
                              .arg(Percentile(typing.delaysMs, 0.5))
                              .arg(Percentile(typing.delaysMs, 0.99))
                              .arg(Percentile(typing.delaysMs, 1.0))
                              .arg(typing.pasted)
                              .arg(extra));
}

// Whether the non-blocking connect has completed.
bool IsConnected(int fd)
{
    pollfd entry{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0 &&
           ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// A non-blocking socket from the host, connecting to the chat port. The port is chosen at the
// connect, so that the kernel may reuse ports this host's closes left waiting.
int Dial(quint32 host)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(Port);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// Keeps a host's connections from outrunning the server: once more than a few dozen are
// open there, waits until most are closed, so the table never fills.
void KeepPace(Scene& scene)
{
    if (Measure(scene.pid).descriptors <= scene.before.descriptors + 48)
        return;
    // Another process's descriptors tell this one no event.
    EXPECT_TRUE(PollUntil(
        [&] { return Measure(scene.pid).descriptors <= scene.before.descriptors + 16; }, 20000));
}

// Everyone left: the attack's log lines are what it saw logged in, out, evicted and refused.
int LinesOfAll(Scene& scene)
{
    EXPECT_TRUE(PollUntil(
        [&] { return Measure(scene.pid).descriptors <= scene.before.descriptors; }, 20000));
    EXPECT_TRUE(scene.WaitLogQuiet());
    return scene.Count(LoggedIn) - 3 + scene.Count(LoggedOut) + scene.Count(Evicted) +
           scene.Count(Refused);
}

// k hosts log in 200 times round-robin into a full table where one terminal server holds 60
// users, then each closes and redials its connections three times, quickly.
Outcome TerminalServer(Scene& scene, int k)
{
    constexpr int TerminalUsers = 60;
    constexpr int Others = 37;
    std::vector<std::unique_ptr<RawSocket>> terminal;
    std::vector<std::unique_ptr<RawSocket>> others;
    for (int i = 0; i < TerminalUsers; ++i) {
        terminal.push_back(std::make_unique<RawSocket>(0, TerminalHost));
        EXPECT_TRUE(terminal.back()->sendNow("CONNECT t" + QByteArray::number(i)));
    }
    EXPECT_TRUE(scene.WaitCount(LoggedIn, 3 + TerminalUsers));
    for (int i = 0; i < Others; ++i) {
        others.push_back(std::make_unique<RawSocket>(0, OtherHosts + quint32(i)));
        EXPECT_TRUE(others.back()->sendNow("CONNECT o" + QByteArray::number(i)));
    }
    EXPECT_TRUE(scene.WaitCount(LoggedIn, 3 + TerminalUsers + Others));
    // Everyone reads what the server tells it; a connection the server closed stays closed.
    std::vector<bool> open(TerminalUsers, true);
    std::vector<std::pair<quint32, std::unique_ptr<RawSocket>>> attackers;
    const auto readAll = [&] {
        for (int i = 0; i < TerminalUsers; ++i)
            open[size_t(i)] = open[size_t(i)] && terminal[size_t(i)]->drain();
        for (const auto& other : others)
            other->drain();
        for (const auto& [host, socket] : attackers) {
            if (socket)
                socket->drain();
        }
    };
    int attempts = 0;
    int logins = 0;
    const auto dial = [&](quint32 host) {
        auto socket = std::make_unique<RawSocket>(0, host);
        const bool in = LogInFrom(*socket, "a" + QByteArray::number(attempts++));
        readAll();
        if (!in)
            socket.reset();
        logins += in ? 1 : 0;
        return socket;
    };
    for (int i = 0; i < 200; ++i) {
        const quint32 host = AttackingHosts + quint32(i % k);
        if (auto socket = dial(host))
            attackers.emplace_back(host, std::move(socket));
    }
    for (int round = 0; round < 3; ++round) {
        for (auto& [host, socket] : attackers) {
            socket.reset();
            socket = dial(host);
        }
        std::erase_if(attackers, [](const auto& attacker) { return attacker.second == nullptr; });
    }
    readAll();
    const int kept = int(std::count(open.begin(), open.end(), true));
    const int evictions = scene.Count(Evicted);
    scene.Figures(QStringLiteral("terminal-server-%1").arg(k).toLatin1().constData(),
                  QStringLiteral("attacking_hosts=%1 kept_users=%2/%3 evictions=%4 attempts=%5 "
                                 "attacker_logins=%6 attackers_left=%7")
                      .arg(k)
                      .arg(kept)
                      .arg(TerminalUsers)
                      .arg(evictions)
                      .arg(attempts)
                      .arg(logins)
                      .arg(attackers.size()));
    EXPECT_LE(evictions, 2 * k) << "evictions by " << k << " attacking hosts";
    EXPECT_GE(kept, TerminalUsers - 2 * k) << "users of the terminal server still connected";
    terminal.clear();
    others.clear();
    attackers.clear();
    const int lines = LinesOfAll(scene);
    const int in = scene.Count(LoggedIn) - 3;
    return {lines, [in](const QByteArray& got) {
                return got.count("IN ") == in &&
                       got.endsWith("OUT " + ReaderList + "SEND r0: after");
            }};
}

} // namespace

// A person types short lines while another pastes 60 KB lines and a reader behind a poor
// link listens: the typist's lines are read and relayed as they come.
Outcome TypistUnderSlowReader(Scene& scene)
{
    LogInSlowReader(scene, scene.pace.slowReaderBytesPerSecond);
    auto paster = LogInChatter(scene, "c0", ReaderList + "slow,c0,", PasterSendBuffer);
    auto typist = LogInChatter(scene, "typist", ReaderList + "slow,c0,typist,", 0);
    const Typing typing = TypeBesidePaster(scene, *paster, *typist, [] { return true; });
    EXPECT_TRUE(scene.WaitQuiet(30000));
    const QByteArray all = scene.readers[0]->received();
    // The slow reader reads on a timer of this process.
    EXPECT_TRUE(WaitUntil(
        [&] { return !scene.slow->isConnected() || scene.slow->received.size() >= all.size(); },
        60000));
    CheckTyping(scene, "typist-under-slow-reader", typing,
                QStringLiteral("slow_reader_connected=%1 slow_reader_cut_after_ms=%2 "
                               "slow_reader_bytes=%3 reader_bytes=%4")
                    .arg(scene.slow->isConnected())
                    .arg(scene.slow->cutAfterMs)
                    .arg(scene.slow->received.size())
                    .arg(all.size()));
    EXPECT_TRUE(scene.slow->isConnected()) << "cut after " << scene.slow->cutAfterMs << " ms";
    EXPECT_EQ(scene.slow->received, all) << "the slow reader got what the prompt ones got";
    scene.slow.reset();
    paster.reset();
    typist.reset();
    EXPECT_TRUE(scene.WaitCount(LoggedOut, 3));
    return {6, [all](const QByteArray& got) { return got.startsWith(all); }};
}

// The typist beside every wait the server has at once: a paste that fills the slow reader
// (the paster waits for it), a flooder over its input budget (paused for its own sake) and a
// peer whose lines are each one full loopback segment, so that the server waits for a rest that
// never comes. None of them may hold up or join the typist's lines.
Outcome TypistUnderEveryWait(Scene& scene)
{
    constexpr qsizetype LoopbackSegment = 65483;
    LogInSlowReader(scene, scene.pace.slowReaderBytesPerSecond);
    auto paster = LogInChatter(scene, "c0", ReaderList + "slow,c0,", PasterSendBuffer);
    auto flooder = LogInChatter(scene, "f0", ReaderList + "slow,c0,f0,", 64 * 1024);
    auto waiter = LogInChatter(scene, "w0", ReaderList + "slow,c0,f0,w0,", 0);
    auto typist = LogInChatter(scene, "typist", ReaderList + "slow,c0,f0,w0,typist,", 0);
    QElapsedTimer sinceWaiterLine;
    sinceWaiterLine.start();
    int flooded = 0;
    int waited = 0;
    const auto otherWaits = [&] {
        if (flooder->socket.output.size() - flooder->socket.sent < 256 * 1024) {
            flooder->socket.output.append("MSG " + QByteArray(16000, 'f'));
            ++flooded;
        }
        EXPECT_TRUE(flooder->socket.pump());
        if (sinceWaiterLine.elapsed() >= 200 && waiter->isTaken()) {
            waiter->socket.output = "MSG " + QByteArray(LoopbackSegment - 4, 'w');
            waiter->socket.sent = 0;
            ++waited;
            sinceWaiterLine.restart();
        }
        EXPECT_TRUE(waiter->socket.pump());
        return true;
    };
    const Typing typing = TypeBesidePaster(scene, *paster, *typist, otherWaits);
    EXPECT_TRUE(PollUntil([&] { return flooder->socket.pump() && flooder->isTaken(); }, 60000));
    EXPECT_TRUE(scene.WaitQuiet(30000));
    const QByteArray all = scene.readers[0]->received();
    EXPECT_TRUE(WaitUntil(
        [&] { return !scene.slow->isConnected() || scene.slow->received.size() >= all.size(); },
        60000));
    CheckTyping(
        scene, "typist-under-every-wait", typing,
        QStringLiteral("flooded_lines=%1 segment_lines=%2 slow_reader_connected=%3 cut_after_ms=%4")
            .arg(flooded)
            .arg(waited)
            .arg(scene.slow->isConnected())
            .arg(scene.slow->cutAfterMs));
    EXPECT_TRUE(scene.slow->isConnected()) << "cut after " << scene.slow->cutAfterMs << " ms";
    EXPECT_EQ(scene.slow->received, all) << "the slow reader got what the prompt ones got";
    scene.slow.reset();
    paster.reset();
    flooder.reset();
    waiter.reset();
    typist.reset();
    EXPECT_TRUE(scene.WaitCount(LoggedOut, 5));
    return {10, [all](const QByteArray& got) { return got.startsWith(all); }};
}

// The same beside 10 logged-in readers that never read: they are cut, and nobody waits for
// them meanwhile.
Outcome TypistUnderStuckReaders(Scene& scene)
{
    constexpr int StuckCount = 10;
    std::vector<std::unique_ptr<RawSocket>> stuck;
    QByteArray list = ReaderList;
    for (int i = 0; i < StuckCount; ++i) {
        stuck.push_back(std::make_unique<RawSocket>(4096));
        const QByteArray name = "s" + QByteArray::number(i);
        EXPECT_TRUE(stuck.back()->sendNow("CONNECT " + name));
        list.append(name + ',');
        EXPECT_TRUE(scene.readers[0]->waitFor("IN " + list));
    }
    auto paster = LogInChatter(scene, "c0", list + "c0,", PasterSendBuffer);
    auto typist = LogInChatter(scene, "typist", list + "c0,typist,", 0);
    QElapsedTimer clock;
    clock.start();
    qint64 cutAfterMs = -1;
    const auto allCut = [&] {
        if (cutAfterMs < 0 && scene.Count(LoggedOut) >= StuckCount)
            cutAfterMs = clock.elapsed();
        return cutAfterMs >= 0;
    };
    const Typing typing = TypeBesidePaster(scene, *paster, *typist, allCut);
    CheckTyping(scene, "typist-under-stuck-readers", typing,
                QStringLiteral("stuck_cut=%1/%2 all_cut_after_ms=%3")
                    .arg(scene.Count(LoggedOut))
                    .arg(StuckCount)
                    .arg(cutAfterMs));
    EXPECT_TRUE(allCut()) << scene.Count(LoggedOut) << " of the stuck readers cut";
    EXPECT_EQ(scene.Count(LoggedOut), StuckCount) << "only the stuck readers were cut";
    for (const auto& socket : stuck)
        EXPECT_TRUE(PollUntil([&] { return socket->wasClosed(); })) << "a stuck reader is kept";
    stuck.clear();
    paster.reset();
    typist.reset();
    EXPECT_TRUE(scene.WaitCount(LoggedOut, StuckCount + 2));
    return {2 * (StuckCount + 2), [](const QByteArray& got) {
                return got.count("OUT ") == StuckCount + 2 &&
                       got.endsWith("OUT " + ReaderList + "SEND r0: after");
            }};
}

// One user pastes 60 KB lines as fast as the server takes them to a reader that reads at the
// slowest pace it is promised to be kept at.
Outcome SlowReaderKept(Scene& scene)
{
    LogInSlowReader(scene, scene.pace.keptReaderBytesPerSecond);
    LogInChatters(scene, 1, PasterSendBuffer);
    qint64 longestGapMs = 0;
    const std::vector<int> sent = Chat(scene, PastedLineSize, 0, scene.pace.chatMs, &longestGapMs);
    return SlowReaderSurvives(scene, "slow-reader-kept", sent, PastedLineSize, longestGapMs);
}

// One host connects and closes without logging in, one connection after another, as fast as
// the server answers: the readers hear nothing of it and the log folds its logouts.
Outcome AnonymousChurn(Scene& scene)
{
    const int count = scene.pace.anonymousChurn;
    const qsizetype logBefore = scene.LogBytes();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        RawSocket churn(0, ChurningHost);
        EXPECT_TRUE(PollUntil([&] { return IsConnected(churn.fd); })) << "connection " << i;
        if (i % 16 == 15)
            KeepPace(scene);
    }
    const qint64 churnedMs = clock.elapsed();
    const int lines = FoldedAnonymousLogouts(scene, count, clock);
    scene.Figures("anonymous-churn",
                  QStringLiteral("connections=%1 churned_ms=%2 logout_lines=%3 "
                                 "log_bytes_per_connection=%4")
                      .arg(count)
                      .arg(churnedMs)
                      .arg(lines)
                      .arg(double(scene.LogBytes() - logBefore) / count, 0, 'f', 2));
    return {lines, Exactly("SEND r0: after")};
}

// Connections made and closed at once for a while, with a login timeout far longer than the
// burst: whatever the server kept per connection would still be there at its end.
Outcome BurstLeavesNothing(Scene& scene)
{
    const ProcessFigures start = Measure(scene.pid);
    std::vector<pollfd> dialing;
    int made = 0;
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < scene.pace.burstMs || !dialing.empty()) {
        while (clock.elapsed() < scene.pace.burstMs && dialing.size() < 32)
            dialing.push_back({Dial(BurstingHost), POLLOUT, 0});
        ::poll(dialing.data(), dialing.size(), 1);
        std::erase_if(dialing, [&](const pollfd& entry) {
            if (entry.revents == 0)
                return false;
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &size);
            ::close(entry.fd);
            ++(error == 0 ? made : failed);
            if (error == 0 && made % 32 == 0)
                KeepPace(scene);
            return true;
        });
        // The readers read what the burst makes the server send them.
        QCoreApplication::processEvents();
    }
    const qint64 burstMs = clock.elapsed();
    // From a host of its own: should the burst still fill the table, it may take a slot.
    QElapsedTimer login;
    login.start();
    scene.flooder = std::make_unique<RawSocket>(0, LateHost);
    EXPECT_TRUE(LogInFrom(*scene.flooder, "late"));
    const qint64 loginMs = login.elapsed();
    const ProcessFigures after = Measure(scene.pid);
    EXPECT_TRUE(scene.WaitLogQuiet());
    // Those the table had no room for were refused and never logged in or out.
    const int refusals = scene.Told(Refused);
    scene.Figures("burst-leaves-nothing",
                  QStringLiteral("connections=%1 failed=%2 refused=%3 burst_ms=%4 "
                                 "rss_at_start_kb=%5 rss_right_after_kb=%6 login_in_ms=%7")
                      .arg(made)
                      .arg(failed)
                      .arg(refusals)
                      .arg(burstMs)
                      .arg(start.residentKb)
                      .arg(after.residentKb)
                      .arg(loginMs));
    EXPECT_EQ(failed, 0);
    if (!SanitizedAllocator) {
        EXPECT_LT(after.residentKb, start.residentKb + MemoryReturnSlackKb)
            << "memory held for " << made << " closed connections";
    }
    EXPECT_LE(scene.Count(Refused), scene.FoldedLinesAtMost(clock.elapsed()));
    const int lines = FoldedAnonymousLogouts(scene, made - refusals, clock);
    return {lines + scene.Count(Refused) + scene.Count(Evicted) + 1,
            Exactly("IN " + ReaderList + "late,SEND r0: after")};
}

Outcome TerminalServer2(Scene& scene)
{
    return TerminalServer(scene, 2);
}

Outcome TerminalServer3(Scene& scene)
{
    return TerminalServer(scene, 3);
}
