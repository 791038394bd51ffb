/*
 * Checks how reads from a TCP stream are joined into messages by their size alone. A read that is
 * a whole number of segments may be continued by the next one, while any other read completes the
 * message. Each case feeds its reads to one assembly, takes a message whenever add asks for
 * delivery, and finally looks at what is still gathered.
 */
#include "MessageAssembly.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct AssemblyCase {
    const char* name;
    qsizetype maxMessage;
    // Segment size in bytes; 0 means unknown, and then nothing is held back.
    int mss;
    std::vector<qsizetype> reads;
    std::vector<qsizetype> delivered; // message sizes, in order; the last may still wait
    qsizetype waiting;                // what is still gathered after the last read
};

// GoogleTest finds this through the argument's type and prints the case's name instead of its raw
// bytes.
void PrintTo(const AssemblyCase& c, std::ostream* out)
{
    *out << c.name;
}

class MessageAssemblyTest : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(MessageAssemblyTest, JoinsReadsThatEndOnASegmentBoundary)
{
    const AssemblyCase& c = GetParam();
    MessageAssembly assembly(c.maxMessage);
    std::vector<qsizetype> delivered;
    for (qsizetype size : c.reads) {
        const QByteArray read(size, 'a');
        if (assembly.add(read, c.mss) == MessageAssembly::Next::Deliver)
            delivered.push_back(assembly.take().size());
        // Some room must remain after each read, delivered or waiting, so that there is space for
        // another.
        EXPECT_GT(assembly.room(), 0) << "after a read of " << size;
    }
    EXPECT_EQ(delivered, c.delivered);
    // Taken without having been told to deliver: two reads of 1448 leave 2896 bytes here, a
    // delivered message leaves 0.
    EXPECT_EQ(assembly.take().size(), c.waiting);
}

// In the cut line, 1448, 2896 and 1448 are whole segments and wait; 632 is not, so 6424 bytes are
// delivered. With segments of 536, the read of 100 completes 636 bytes, then 1072 waits as two
// segments and 7 completes 1079.
INSTANTIATE_TEST_SUITE_P(
    Reads, MessageAssemblyTest,
    ::testing::Values(
        AssemblyCase{"a chat line shorter than a segment", 69632, 1448, {55}, {55}, 0},
        AssemblyCase{"a line cut into full segments and a tail",
                     69632,
                     1448,
                     {1448, 2896, 1448, 632},
                     {6424},
                     0},
        AssemblyCase{
            "a read of whole segments waits for the rest", 69632, 1448, {1448, 1448}, {}, 2896},
        AssemblyCase{
            "glued short messages stay one read's message", 69632, 1448, {10, 20}, {10, 20}, 0},
        AssemblyCase{"the longest message ends the wait", 3000, 1448, {1448, 1448, 104}, {3000}, 0},
        AssemblyCase{"a loopback read is shorter than its MSS", 69632, 65483, {60000}, {60000}, 0},
        AssemblyCase{
            "no MSS known: every read is a message", 69632, 0, {1448, 1448}, {1448, 1448}, 0},
        AssemblyCase{"a read shorter than the MSS never waits", 69632, 1448, {1000}, {1000}, 0},
        AssemblyCase{"a new message after a delivered one",
                     69632,
                     536,
                     {536, 100, 1072, 7},
                     {636, 1079},
                     0}));

// 14480 is ten segments of 1448. An empty read has remainder 0 as well and still must not
// continue; a segment size of 0 must be refused before any division.
TEST(MessageAssemblyRule, OnlyReadsEndingOnASegmentBoundaryMayContinue)
{
    EXPECT_TRUE(MessageAssembly::mayContinue(1448, 1448));
    EXPECT_TRUE(MessageAssembly::mayContinue(14480, 1448));
    EXPECT_FALSE(MessageAssembly::mayContinue(1447, 1448));
    EXPECT_FALSE(MessageAssembly::mayContinue(1449, 1448));
    EXPECT_FALSE(MessageAssembly::mayContinue(0, 1448));
    EXPECT_FALSE(MessageAssembly::mayContinue(1448, 0));
}

} // namespace
