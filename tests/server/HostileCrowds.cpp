#include "HostileAttacks.h"

#include "Waits.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

namespace {

// One host that floods the table, and the hosts of other users.
constexpr quint32 FloodingHost = 0x7F000002;
constexpr quint32 OtherHosts = 0x7F000100;

} // namespace

std::function<bool(const QByteArray&)> Exactly(const QByteArray& expected)
{
    return [expected](const QByteArray& got) { return got == expected; };
}

bool LogInFrom(RawSocket& socket, const QByteArray& name)
{
    if (!socket.sendNow("CONNECT " + name))
        return false;
    bool open = true;
    const bool answered = PollUntil(
        [&] {
            open = socket.drain();
            return !open || socket.received > 0;
        },
        10000);
    return answered && open && socket.received > 0;
}

// The fold's last count is told once its window is over, an event of this process.
int FoldedAnonymousLogouts(Scene& scene, int count, const QElapsedTimer& since)
{
    EXPECT_TRUE(WaitUntil([&] { return scene.Told(AnonymousLogout) == count; }, 20000))
        << scene.Told(AnonymousLogout) << " of " << count << " logouts told";
    const int lines = scene.Count(AnonymousLogout);
    EXPECT_LE(lines, std::max(4, scene.FoldedLinesAtMost(since.elapsed())))
        << "a first line, then a folded count a repeat window";
    return lines;
}

QByteArray Repeated(const QByteArray& message, int times)
{
    QByteArray all;
    for (int i = 0; i < times; ++i)
        all.append(message);
    return all;
}

// 97 connections that never log in fill the table with the readers; a login succeeds once
// the login timeout has closed them. They were never members: their logouts tell the readers
// nothing and fold into a line or two.
Outcome IdleConnections(Scene& scene)
{
    std::vector<std::unique_ptr<RawSocket>> idle;
    for (int i = 0; i < 97; ++i)
        idle.push_back(std::make_unique<RawSocket>());
    QElapsedTimer clock;
    clock.start();
    const int logoutLines = FoldedAnonymousLogouts(scene, 97, clock);
    scene.guests.push_back(scene.Login("late", ReaderList + "late,"));
    scene.Figures("idle", QStringLiteral("slot_free_after_ms=%1 logout_lines=%2")
                              .arg(clock.elapsed())
                              .arg(logoutLines));
    return {logoutLines + 1, Exactly("IN " + ReaderList + "late," + "SEND r0: after")};
}

// Under a limit of 64 descriptors, 100 connections: accepting pauses without spinning, the
// readers chat on, and once descriptors are free again every waiting connection is taken.
Outcome DescriptorLimit(Scene& scene)
{
    std::vector<std::unique_ptr<RawSocket>> crowd;
    for (int i = 0; i < 100; ++i)
        crowd.push_back(std::make_unique<RawSocket>());
    EXPECT_TRUE(PollUntil([&] { return Measure(scene.pid).descriptors >= 64; }, 10000));
    const double cpuBefore = Measure(scene.pid).cpuSeconds;
    // A quiet stretch: the server must not use it up spinning on accept().
    const int stretchMs = scene.pace.quietStretchMs;
    QTest::qWait(stretchMs);
    const double cpuSpent = Measure(scene.pid).cpuSeconds - cpuBefore;
    EXPECT_LT(cpuSpent, stretchMs / 4000.0) << "the server spins at the descriptor limit";

    scene.readers[0]->send("MSG during");
    for (const auto& reader : scene.readers)
        EXPECT_TRUE(reader->waitFor("SEND r0: during"));
    QElapsedTimer clock;
    clock.start();
    crowd.clear();
    const int logoutLines = FoldedAnonymousLogouts(scene, 100, clock);
    scene.Figures("descriptor-limit",
                  QStringLiteral("cpu_seconds_in_stretch=%1 stretch_ms=%2 all_closed_after_ms=%3 "
                                 "logout_lines=%4")
                      .arg(cpuSpent)
                      .arg(stretchMs)
                      .arg(clock.elapsed())
                      .arg(logoutLines));
    scene.guests.push_back(scene.Login("late", ReaderList + "late,"));
    return {logoutLines + 1,
            Exactly("SEND r0: during" + ("IN " + ReaderList + "late,") + "SEND r0: after")};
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
    EXPECT_TRUE(PollUntil(
        [&] {
            refused = 0;
            for (const auto& socket : burst)
                refused += socket->wasClosed() ? 1 : 0;
            return refused == 103;
        },
        10000))
        << refused << " refused";
    const qint64 answeredMs = clock.elapsed();
    // The first refusal is a line, the rest are counted into folded lines.
    EXPECT_TRUE(WaitUntil([&] { return scene.Told(Refused) == 103; }, 20000))
        << scene.Told(Refused);
    const int refusalLines = scene.Count(Refused);
    EXPECT_LE(refusalLines, std::max(4, scene.FoldedLinesAtMost(answeredMs)));
    EXPECT_EQ(Measure(scene.pid).descriptors, scene.before.descriptors + 97);
    scene.Figures(
        "connect-burst",
        QStringLiteral("all_answered_ms=%1 refusal_lines=%2").arg(answeredMs).arg(refusalLines));
    QElapsedTimer closing;
    closing.start();
    burst.clear();
    const int logoutLines = FoldedAnonymousLogouts(scene, 97, closing);
    return {refusalLines + logoutLines, Exactly("SEND r0: after")};
}

// One host holds the rest of the table and redials the moment it is refused: the log gets a
// line a repeat window, not one per attempt.
Outcome Redial(Scene& scene)
{
    std::vector<std::unique_ptr<RawSocket>> holders;
    for (int i = 0; i < 97; ++i)
        holders.push_back(std::make_unique<RawSocket>());
    EXPECT_TRUE(
        PollUntil([&] { return Measure(scene.pid).descriptors >= scene.before.descriptors + 97; }));
    const qsizetype logBefore = scene.LogBytes();
    int attempts = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < scene.pace.redialMs) {
        RawSocket redial;
        EXPECT_TRUE(PollUntil([&] { return redial.wasClosed(); }))
            << "attempt " << attempts << " was not refused";
        ++attempts;
    }
    const qint64 redialedMs = clock.elapsed();
    EXPECT_TRUE(WaitUntil([&] { return scene.Told(Refused) == attempts; }, 20000))
        << scene.Told(Refused) << " of " << attempts;
    const int refusalLines = scene.Count(Refused);
    EXPECT_LE(refusalLines, scene.FoldedLinesAtMost(redialedMs))
        << "a line a repeat window at most, and the first";
    scene.Figures("redial", QStringLiteral("attempts=%1 refusal_lines=%2 log_bytes_per_attempt=%3 "
                                           "redialed_ms=%4")
                                .arg(attempts)
                                .arg(refusalLines)
                                .arg(double(scene.LogBytes() - logBefore) / attempts, 0, 'f', 1)
                                .arg(redialedMs));
    QElapsedTimer closing;
    closing.start();
    holders.clear();
    const int logoutLines = FoldedAnonymousLogouts(scene, 97, closing);
    return {refusalLines + logoutLines, Exactly("SEND r0: after")};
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
    QElapsedTimer clock;
    clock.start();
    for (auto& user : users) {
        const linger reset{1, 0};
        ::setsockopt(user->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        user->close();
    }
    EXPECT_TRUE(scene.WaitCount(LoggedOut, 96));
    const qint64 leftMs = clock.elapsed();
    EXPECT_EQ(scene.Count(LoggedOut), 96) << "each member's logout is a line of its own";
    EXPECT_EQ(scene.Count(AnonymousLogout), 0);
    EXPECT_TRUE(WaitUntil([&] { return scene.Told(ClientErrorMark) == 96; }, 20000))
        << scene.Told(ClientErrorMark);
    const int errorLines = scene.Count(ClientErrorMark);
    // A reset fails a receive or a send.
    EXPECT_LE(errorLines, std::max(6, 2 * scene.FoldedLinesAtMost(leftMs)))
        << "a first and a folded line for each kind of failure";
    scene.Figures("vanish-together", QStringLiteral("client_error_lines=%1").arg(errorLines));
    return {2 * 96, [](const QByteArray& got) {
                return got.count("OUT ") == 96 &&
                       got.endsWith("OUT " + ReaderList + "SEND r0: after");
            }};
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

// 100 connections from one host that never log in and redial the moment they are cut by the
// login timeout, while 70 users from other hosts log in one after another, ten to a login
// timeout, and leave again.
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
        const qint64 due = qint64(scene.pace.newcomerEveryMs) * (i + 1);
        // A cut attacker tells this process no event.
        PollUntil(
            [&] {
                redial();
                return clock.elapsed() >= due;
            },
            int(due) + 10000, 1);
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
    EXPECT_TRUE(PollUntil(
        [&] { return Measure(scene.pid).descriptors <= scene.before.descriptors; }, 20000));
    EXPECT_TRUE(scene.WaitLogQuiet());
    const int lines = scene.Count(LoggedIn) - 3 + scene.Count(LoggedOut) + scene.Count(Evicted) +
                      scene.Count(Refused);
    EXPECT_EQ(scene.Count(LoggedIn) - 3, loggedIn);
    // The attackers' logouts, cut or evicted, fold; each newcomer's is a line of its own.
    EXPECT_EQ(scene.Count(LoggedOut) - scene.Count(AnonymousLogout), loggedIn);
    EXPECT_LE(scene.Count(AnonymousLogout), scene.FoldedLinesAtMost(clock.elapsed()));
    // Only the newcomers were members: only their logouts send an OUT.
    return {lines, [loggedIn](const QByteArray& got) {
                return got.count("IN ") == loggedIn && got.count("OUT ") == loggedIn &&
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
        PollUntil([&] { return Measure(scene.pid).descriptors > scene.before.descriptors; }));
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
    EXPECT_TRUE(PollUntil([&] { return listener.drain() && listener.received >= ownIn.size(); }));
    EXPECT_EQ(listener.received - heard, ownIn.size());
    scene.Figures("deaf-listener", QStringLiteral("bytes_heard_before_login=%1").arg(heard));
    return {3, Exactly("SEND r0: before" + ("IN " + ReaderList + "g,") + "SEND g: hi" +
                       ("OUT " + ReaderList) + ownIn + "SEND r0: after")};
}
