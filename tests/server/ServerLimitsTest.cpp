/*
 * Pins down the limits a server core runs under: their default figures, the sets a core refuses,
 * and their way through the command line and back. Each refusal case starts from the valid small
 * limits and changes them through one function, so the refusal can be put down to that change. Two
 * sets of limits are compared through the argument lists LimitArguments makes of them, so they
 * count as equal when those lists are.
 */
#include "LimitArguments.h"
#include "ServerCore.h"
#include "SmallLimits.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using std::chrono::milliseconds;

constexpr qsizetype KiB = 1024;
constexpr qsizetype MiB = 1024 * KiB;

// The figures the README, the manual page and docs/reliability.md give.
TEST(ServerLimits, TheDefaultsAreTheProductionFigures)
{
    const ServerLimits limits;
    EXPECT_EQ(limits.outputLimit, 1 * MiB);
    EXPECT_EQ(limits.totalOutputLimit, 32 * MiB);
    EXPECT_EQ(limits.input.bytesPerSecond, 2 * MiB);
    EXPECT_EQ(limits.input.burstBytes, 512 * KiB);
    EXPECT_EQ(limits.highWater, 256 * KiB);
    EXPECT_EQ(limits.lowWater, 64 * KiB);
    EXPECT_EQ(limits.slowestReaderBytesPerSecond, 64 * KiB);
    EXPECT_EQ(limits.readerPatience, milliseconds(1000));
    EXPECT_EQ(limits.evictionCooldown, milliseconds(60000));
    EXPECT_EQ(limits.notices.bytesPerSecond, 32 * KiB);
    EXPECT_EQ(limits.notices.burstBytes, 256 * KiB);
    EXPECT_EQ(limits.kernelBufferBytes, 256 * KiB);
    EXPECT_EQ(limits.loginTimeout, milliseconds(30000));
    EXPECT_EQ(limits.repeatWindow, milliseconds(1000));
    EXPECT_TRUE(limits.isValid());

    ServerCore core;
    EXPECT_EQ(LimitArguments(core.limits()), LimitArguments(limits)) << "a core starts with them";
}

struct InvalidCase {
    const char* name;
    // Changes a valid set of limits in place into one that must be refused.
    std::function<void(ServerLimits&)> spoil;
};

// Google Test finds this overload by argument-dependent lookup and prints the name when a case
// fails.
void PrintTo(const InvalidCase& c, std::ostream* out)
{
    *out << c.name;
}

class InvalidLimitsTest : public ::testing::TestWithParam<InvalidCase> {};

// A core under these would cut a reader that keeps up, or one that is only slow.
TEST_P(InvalidLimitsTest, AreRefusedAndTheCoreKeepsItsOwn)
{
    ServerLimits limits = SmallLimits();
    ASSERT_TRUE(limits.isValid());
    GetParam().spoil(limits);
    EXPECT_FALSE(limits.isValid());

    ServerCore core;
    // The small limits go in first, so the comparison at the end can tell a core that kept its set
    // from one that fell back to the defaults.
    ASSERT_TRUE(core.setLimits(SmallLimits()));
    EXPECT_FALSE(core.setLimits(limits));
    EXPECT_EQ(LimitArguments(core.limits()), LimitArguments(SmallLimits()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidLimitsTest,
    ::testing::Values(
        InvalidCase{"an output bound below the longest message",
                    [](ServerLimits& l) { l.outputLimit = ServerLimits::LongestMessage - 1; }},
        InvalidCase{"no room past high water for the longest message",
                    [](ServerLimits& l) {
                        // One byte short of room for the longest message above high water: with a
                        // high water of 1000 and a longest message of 300 this would set 1299.
                        l.outputLimit = l.highWater + ServerLimits::LongestMessage - 1;
                    }},
        InvalidCase{"a total below one reader's bound",
                    [](ServerLimits& l) { l.totalOutputLimit = l.outputLimit - 1; }},
        InvalidCase{"low water above high water",
                    [](ServerLimits& l) { l.lowWater = l.highWater + 1; }},
        InvalidCase{"no slowest reader's rate",
                    [](ServerLimits& l) { l.slowestReaderBytesPerSecond = 0; }},
        InvalidCase{"a negative input rate", [](ServerLimits& l) { l.input.bytesPerSecond = -1; }},
        InvalidCase{"no kernel buffer", [](ServerLimits& l) { l.kernelBufferBytes = 0; }},
        InvalidCase{"no repeat window", [](ServerLimits& l) { l.repeatWindow = milliseconds(0); }}),
    [](const ::testing::TestParamInfo<InvalidCase>& param) {
        // Google Test allows only letters, digits and underscores here, so "no kernel buffer"
        // becomes no_kernel_buffer. Names must still differ after that.
        std::string name = param.param.name;
        // isalnum is undefined for a negative char, hence the cast.
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// The test server reads back every limit the tests give it, and nothing else.
TEST(LimitArguments, EveryLimitGoesThroughTheCommandLine)
{
    // The four values set here differ, so parsing that mixed up two of them would show in the
    // comparison.
    ServerLimits limits = SmallLimits();
    limits.kernelBufferBytes = 200 * KiB;
    limits.loginTimeout = milliseconds(1234);
    limits.readerPatience = milliseconds(567);
    limits.evictionCooldown = milliseconds(890);
    const QStringList arguments = LimitArguments(limits);
    const std::optional<ServerLimits> parsed = ParseLimitArguments(arguments);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(LimitArguments(*parsed), arguments);
    // A value that is no number, an option that is no limit and a negative value each leave the
    // result empty.
    EXPECT_FALSE(ParseLimitArguments({QStringLiteral("--output-limit=many")}));
    EXPECT_FALSE(ParseLimitArguments({QStringLiteral("--port=1")}));
    EXPECT_FALSE(ParseLimitArguments({QStringLiteral("--output-limit=-5")}));
}

} // namespace
