#include "HostileAttacks.h"
#include "Printers.h"
#include "SmallLimits.h"
#include "Waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

// Runs in a network namespace of its own: every attack meets a fresh console server on port
// 8139, with three readers logged in that read at once. By default the server is the test
// server with small limits, so that each bound is reached in milliseconds; KIVO_FULL_SIZE=1
// runs every attack at the production limits and KIVOSERVD=<a kivoservd> against that build
// (HostileScene.h). Each attack prints its figures on a line starting with "figures:" (see
// docs/reliability.md).
namespace {

constexpr qint64 MemoryCeilingKb = 64 * 1024;
// The unit's MemoryMax: on a cgroup-v2 host the kernel charges the socket queues to it too.
constexpr qint64 MemoryWithSocketsCeilingKb = 128 * 1024;

struct Attack {
    const char* name;
    Outcome (*run)(Scene&);
    // The login timeout of a full-size run, as the figures were made; a small run takes a
    // tenth of it. 0: the limits' own.
    int loginTimeoutMs = 0;
    int descriptorLimit = 0; // 0: none
    // What a small run changes beside the small limits.
    void (*tune)(ServerLimits&) = nullptr;
};

void PrintTo(const Attack& attack, std::ostream* out)
{
    *out << attack.name;
}

ServerLimits LimitsFor(const Attack& attack, const Pace& pace)
{
    ServerLimits limits = pace.fullSize ? ServerLimits{} : SmallLimits();
    if (!pace.fullSize && attack.tune != nullptr)
        attack.tune(limits);
    if (attack.loginTimeoutMs > 0)
        limits.loginTimeout = std::chrono::milliseconds(pace.fullSize ? attack.loginTimeoutMs
                                                                      : attack.loginTimeoutMs / 10);
    return limits;
}

// A slow reader that keeps reading is given as much patience as a busy test machine may
// keep it from reading.
void MorePatience(ServerLimits& limits)
{
    limits.readerPatience = std::chrono::milliseconds(1000);
}

// Each of the crowd's 20 senders may add one line to a reader behind before it waits: the
// reader's bound has room for that past high water, as production's has for 75 such lines.
void CrowdRoom(ServerLimits& limits)
{
    MorePatience(limits);
    limits.outputLimit = limits.highWater + 20 * 16 * 1024 + ServerLimits::LongestMessage;
}

// A paste, a flood and one-segment lines may each add a line to the slow reader before they
// wait: its bound has room for that past high water, as production's has. Seven readers in
// this process take about 3 MB/s each, and what they have not read yet together is kept
// within the total, as in production, rather than the slow reader being cut for it.
void RoomForThreeSenders(ServerLimits& limits)
{
    MorePatience(limits);
    limits.outputLimit = limits.highWater + 3 * ServerLimits::LongestMessage;
    limits.totalOutputLimit = 32 * limits.outputLimit;
}

class HostilePeerTest : public ::testing::TestWithParam<Attack> {};

TEST_P(HostilePeerTest, OnePeerNeverTakesTheChatDown)
{
    const Attack& attack = GetParam();
    Scene scene;
    scene.pace = Pace::ofThisRun();
    scene.limits = LimitsFor(attack, scene.pace);
    ASSERT_TRUE(scene.limits.isValid());
    ASSERT_TRUE(scene.Start(attack.descriptorLimit));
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
    // The start, the LAN line (no bus here), the three readers' logins and the attack's lines.
    const int expectedLines = 2 + 3 + outcome.logLines;
    EXPECT_TRUE(WaitUntil([&] { return eventLines() >= expectedLines; }));
    EXPECT_EQ(eventLines(), expectedLines);

    // The descriptors in another process's /proc tell this one no event.
    EXPECT_TRUE(PollUntil([&] {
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
        Attack{"Flood", &Flood}, Attack{"HugeMessage", &HugeMessage, 2000},
        Attack{"IdleConnections", &IdleConnections, 2000},
        Attack{"DescriptorLimit", &DescriptorLimit, 0, 64}, Attack{"ConnectBurst", &ConnectBurst},
        Attack{"StuckReaders", &StuckReaders},
        Attack{"SlowReaderOneFlooder", &SlowReaderOneFlooder, 0, 0, &MorePatience},
        Attack{"SlowReaderCrowd", &SlowReaderCrowd, 0, 0, &CrowdRoom}, Attack{"Redial", &Redial},
        Attack{"VanishTogether", &VanishTogether}, Attack{"LongName", &LongName},
        Attack{"SilentHost", &SilentHost}, Attack{"RedialingHost", &RedialingHost, 1000},
        Attack{"DeafListener", &DeafListener},
        Attack{"TypistUnderSlowReader", &TypistUnderSlowReader},
        Attack{"TypistUnderStuckReaders", &TypistUnderStuckReaders},
        Attack{"TypistUnderEveryWait", &TypistUnderEveryWait, 0, 0, &RoomForThreeSenders},
        Attack{"SlowReaderKept", &SlowReaderKept}, Attack{"AnonymousChurn", &AnonymousChurn},
        Attack{"BurstLeavesNothing", &BurstLeavesNothing, 30000},
        Attack{"TerminalServer2", &TerminalServer2}, Attack{"TerminalServer3", &TerminalServer3}),
    [](const ::testing::TestParamInfo<Attack>& test) { return std::string(test.param.name); });

} // namespace
