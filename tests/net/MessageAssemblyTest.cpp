/*
 * Checks how message borders are told from segment sizes on a stream that marks none. On the
 * reading side, MessageAssembly answers each read with how long to wait for more: not at all,
 * short or long. On the sending side, SentSegments chooses the gap to leave after a message. A
 * model of the reader's kernel joins the two, to show that no gap is shorter than the wait it must
 * outlast, and a last test turns waits into milliseconds. Both sides remember earlier sizes, so
 * the order of calls is part of each case.
 */
#include "MessageAssembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace {

using Wait = MessageAssembly::Wait;
using std::chrono::milliseconds;

// The two times are the smoothed round trip and the path's own, in that order.
MessageAssembly::Link link(int receiveMss, int sendMss)
{
    return {receiveMss, sendMss, std::chrono::microseconds(300), std::chrono::microseconds(300)};
}

constexpr MessageAssembly::Link Lan{1448, 1448, std::chrono::microseconds(300),
                                    std::chrono::microseconds(300)};

// Messages made of 'a': no grammar says anything of them.
struct AssemblyCase {
    // The reads and the waits go in pairs and must be equally many, as the whole lists are
    // compared.
    const char* name;
    qsizetype maxMessage;
    MessageAssembly::Link link;
    std::vector<qsizetype> reads;
    std::vector<Wait> waits; // after each read
};

// GoogleTest finds this by the type's namespace and shows the case name in place of the raw bytes
// of the struct.
void PrintTo(const AssemblyCase& c, std::ostream* out)
{
    *out << c.name;
}

class MessageAssemblyTest : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(MessageAssemblyTest, WaitsOnlyWhereTheMessageMayGoOn)
{
    const AssemblyCase& c = GetParam();
    MessageAssembly assembly(c.maxMessage);
    std::vector<Wait> waits;
    // One assembly takes all the reads of a case, because the answer to a read depends on those
    // before it: 1000 bytes alone give no wait, but after a read of 1448 they give a short one.
    for (qsizetype size : c.reads) {
        // With an empty grammar, only the sizes and the link can decide.
        waits.push_back(assembly.add(QByteArray(size, 'a'), c.link, {}));
        EXPECT_GE(assembly.room(), 0);
    }
    EXPECT_EQ(waits, c.waits);
}

// Sizes are best read as multiples of the MSS: 2896 is two segments of 1448, and 2872 is two of
// 1436, each 12 bytes short of full. In the longest-message case 1448 + 1448 + 104 reaches the
// limit of 3000 exactly, so the tail that would otherwise wait a little does not wait. In the
// re-cut case the same 1388 bytes get a short wait at first and a long one later, once more has
// been seen.
INSTANTIATE_TEST_SUITE_P(
    Reads, MessageAssemblyTest,
    ::testing::Values(
        AssemblyCase{"a chat line shorter than a segment", 69632, Lan, {55}, {Wait::None}},
        AssemblyCase{"a line cut into full segments and a tail",
                     69632,
                     Lan,
                     {1448, 2896, 1448, 632},
                     {Wait::Long, Wait::Long, Wait::Long, Wait::Short}},
        AssemblyCase{"a line of exactly one full segment", 69632, Lan, {1448}, {Wait::Long}},
        AssemblyCase{"a tunnel: segments below this side's own MSS",
                     69632,
                     link(1388, 1448),
                     {2776, 1388, 100},
                     {Wait::Long, Wait::Long, Wait::Short}},
        AssemblyCase{"a lone segment below the own MSS may be a line that set the MSS",
                     69632,
                     link(1388, 1448),
                     {1388},
                     {Wait::Short}},
        AssemblyCase{"the longest message ends the wait",
                     3000,
                     Lan,
                     {1448, 1448, 104},
                     {Wait::Long, Wait::Long, Wait::None}},
        AssemblyCase{"a loopback line as long as the largest segment yet",
                     69632,
                     link(60000, 65483),
                     {60000},
                     {Wait::Short}},
        AssemblyCase{"a loopback line shorter than the largest segment yet",
                     69632,
                     link(60000, 65483),
                     {30000},
                     {Wait::None}},
        AssemblyCase{"no MSS known: only the grammar tells",
                     69632,
                     link(0, 0),
                     {1448, 1448},
                     {Wait::None, Wait::None}},
        AssemblyCase{"a read shorter than the MSS never waits", 69632, Lan, {1000}, {Wait::None}},
        AssemblyCase{"a tail after a whole segment waits a little for a re-cut rest",
                     69632,
                     Lan,
                     {1448, 1000, 1000},
                     {Wait::Long, Wait::Short, Wait::None}},
        AssemblyCase{"lines that came together past a segment wait once, not on and on",
                     69632,
                     link(536, 1448),
                     {1109, 200},
                     {Wait::Short, Wait::None}},
        AssemblyCase{"one segment shortened by acknowledgement blocks starts a message",
                     69632,
                     Lan,
                     {1436, 1448, 200},
                     {Wait::Short, Wait::Long, Wait::Short}},
        AssemblyCase{"segments shortened by acknowledgement blocks",
                     69632,
                     Lan,
                     {2872, 1436, 700},
                     {Wait::Long, Wait::Short, Wait::None}},
        AssemblyCase{"a re-cut stream: whole segments and the short pieces after them",
                     69632,
                     link(1388, 1448),
                     {1388, 60, 1388, 60, 300},
                     {Wait::Short, Wait::Short, Wait::Long, Wait::Short, Wait::None}}));

TEST(MessageAssemblyGrammar, AnUnfinishedMessageWaitsLongWhateverItsSize)
{
    // The function answers true for a message that is still unfinished, so here a closing comma is
    // what completes one. "IN a,b" is far below a segment and would not wait for its size; the
    // long wait comes from the grammar alone.
    const MessageAssembly::Grammar grammar{
        [](QByteArrayView message) { return !message.endsWith(','); }, nullptr};
    MessageAssembly assembly(69632);
    EXPECT_EQ(assembly.waitForFirst("IN a,b", Lan, grammar), Wait::Long);
    EXPECT_EQ(assembly.waitForFirst("IN a,b,", Lan, grammar), Wait::None);
    EXPECT_EQ(assembly.add("IN a,", Lan, grammar), Wait::None);
}

// The reader's kernel as it reckons the receive MSS from the segments that come (with TCP
// timestamps, 32 bytes of header): raised to any larger segment up to the largest it allows,
// set to a size that came twice in a row from 524 bytes up, reset by anything shorter.
struct ReaderKernel {
    int largest;
    int reckoned = MessageAssembly::DefaultSegment;
    // The size that may become the first of a pair; 0 when the last segment was no candidate.
    int lastSegment = 0;

    void take(int segment)
    {
        // Cleared before anything is decided, so a segment that raises the reckoning or is too
        // small also breaks a pair. From a reckoning of 1448, a first 600 is only remembered and a
        // second lowers it to 600; a 700 after that raises it to 700.
        const int before = std::exchange(lastSegment, 0);
        if (segment >= reckoned) {
            reckoned = std::min(segment, largest);
        } else if (segment >= MessageAssembly::SmallestRepeatedSegment) {
            lastSegment = segment;
            if (segment == before)
                reckoned = segment;
        }
    }
};

// Sent alone, a message goes as full segments and a shorter last one; the reader reads each
// segment as it comes, so its last read is the last segment.
MessageAssembly::Wait ReaderWaitAfter(ReaderKernel& kernel, qsizetype size, int mss)
{
    // With an MSS of 1448, a message of 2000 goes as 1448 and 552, and the wait is asked for 552
    // as the last read.
    qsizetype left = size;
    int last = 0;
    while (left > 0) {
        last = int(std::min<qsizetype>(left, mss));
        kernel.take(last);
        left -= last;
    }
    // The reckoning already includes the last segment, as the reader's kernel has seen it by the
    // time the read is judged.
    return MessageAssembly::waitAfter(last, size, false, link(kernel.reckoned, mss), true);
}

// The sender's view: whatever sizes follow one another, every message that its reader may
// wait on gets a gap at least as long as that wait.
TEST(SentSegmentsTest, CoversEveryWaitAReaderMayMake)
{
    // Runs of equal sizes set the reckoning down, 523 and 524 lie on either side of the smallest
    // size that counts for that, and 1447 and 1448 on either side of a full segment.
    const qsizetype sizes[] = {40,  600, 600,  600,  700,  1447, 1448, 530, 530, 200, 530,
                               900, 800, 2000, 1000, 1000, 2896, 4000, 523, 524, 524, 5000};
    for (int mss : {1448, 1388, 536}) {
        // Each round starts the same ring of sizes one place further on, with a fresh kernel and
        // sender, so every size also comes as the first message of a connection.
        for (size_t first = 0; first < std::size(sizes); ++first) {
            ReaderKernel kernel{mss};
            SentSegments sent;
            for (size_t k = 0; k < std::size(sizes); ++k) {
                const qsizetype size = sizes[(first + k) % std::size(sizes)];
                const Wait gap = sent.gapAfter(size, false, true, link(mss, mss));
                const Wait readerWait = ReaderWaitAfter(kernel, size, mss);
                // A longer gap than needed passes; only a shorter one fails. The comparison counts
                // on the values rising from None through Short to Long.
                ASSERT_GE(int(gap), int(readerWait))
                    << size << " bytes, message " << k << " from " << first << ", MSS " << mss;
            }
        }
    }
}

TEST(SentSegmentsTest, GapsOnlyWhereAReaderWaits)
{
    // One sender goes through all the lines, so they cannot be reordered: the first 900 needs no
    // gap, while the second does, since a repeated size may have become the reader's reckoned
    // segment.
    SentSegments sent;
    EXPECT_EQ(sent.gapAfter(100, false, true, Lan), Wait::None);
    EXPECT_EQ(sent.gapAfter(100, true, true, Lan), Wait::Long) << "ends inside a character";
    EXPECT_EQ(sent.gapAfter(2896, false, true, Lan), Wait::Long) << "two full segments";
    EXPECT_EQ(sent.gapAfter(2000, false, true, Lan), Wait::Short) << "a tail past a segment";
    EXPECT_EQ(sent.gapAfter(900, false, true, Lan), Wait::None) << "shorter than a segment seen";
    EXPECT_EQ(sent.gapAfter(900, false, true, Lan), Wait::Short) << "the same size twice";
    EXPECT_EQ(sent.gapAfter(300, false, false, Lan), Wait::None);
    // The message before was the one sent with the last flag false. After it 700 gets a short gap,
    // though the first 900 above, also below a full segment, got none.
    EXPECT_EQ(sent.gapAfter(700, false, true, Lan), Wait::Short) << "after a cut nothing is known";
}

// From the path's own round trip, which both ends see alike; the smoothed one only when the
// socket tells no other.
TEST(MessageAssemblyDuration, FollowsThePathsRoundTripWithinBounds)
{
    struct Case {
        Wait wait;
        int smoothedMicroseconds;
        int pathMicroseconds;
        milliseconds expected;
    };
    // The expected values fit 250 ms plus four round trips for a long wait and 5 ms plus two for a
    // short one, rounded up and capped at 1000 and 500. So 40 ms gives 250 + 160 = 410, and 60 ms
    // gives 5 + 120 = 125. A path time of 0 means that none is known, and the smoothed 70 ms gives
    // 250 + 280 = 530.
    for (const Case& c : {
             Case{Wait::None, 300, 300, milliseconds(0)},
             Case{Wait::Long, 300, 300, milliseconds(252)},
             Case{Wait::Long, 976000, 40000, milliseconds(410)},
             Case{Wait::Long, 70000, 0, milliseconds(530)},
             Case{Wait::Long, 900000, 900000, milliseconds(1000)},
             Case{Wait::Short, 300, 300, milliseconds(6)},
             Case{Wait::Short, 10000, 20, milliseconds(6)},
             Case{Wait::Short, 70000, 60000, milliseconds(125)},
             Case{Wait::Short, 900000, 900000, milliseconds(500)},
         }) {
        const MessageAssembly::Link timing{1448, 1448,
                                           std::chrono::microseconds(c.smoothedMicroseconds),
                                           std::chrono::microseconds(c.pathMicroseconds)};
        EXPECT_EQ(MessageAssembly::duration(c.wait, timing), c.expected)
            << int(c.wait) << " " << c.smoothedMicroseconds << " " << c.pathMicroseconds;
    }
}

} // namespace
