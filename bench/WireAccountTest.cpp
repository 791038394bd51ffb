// The account must flag every way a relay can spoil a stream, and accept every clean one.
#include "WireAccount.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using WireAccount::Dialect;
using WireAccount::Receiver;

// What one receiver made of a stream, held in the terms a Case states its expectation in.
struct Outcome {
    // Sender and sequence pairs, in the order the messages were completed.
    std::vector<std::pair<int, std::int64_t>> delivered;
    std::int64_t cut = 0;
    bool broken = false;
    bool partial = false;
};

// Each string is handed over as one read, so where the strings are divided is part of the test:
// the same bytes joined or split differently can change cut.
Outcome Feed(Dialect dialect, int senders, const std::vector<std::string>& reads)
{
    Receiver receiver(dialect, senders);
    Outcome outcome;
    for (const std::string& read : reads)
        receiver.Read(read, [&](int sender, std::int64_t sequence) {
            outcome.delivered.emplace_back(sender, sequence);
        });
    // Taken after the last read: partial tells whether the stream ended inside a message, not
    // whether one was split on the way.
    outcome.cut = receiver.Cut();
    outcome.broken = receiver.Broken();
    outcome.partial = receiver.HasPartial();
    return outcome;
}

std::string Kivo(int sender, std::int64_t sequence)
{
    return WireAccount::Delivered(Dialect::Kivo, sender, sequence);
}

// The user number is separate from the sender number: below, user 4 carries sender 0 and user 17
// carries sender 2, and both are accepted.
std::string Ncat(int user, int sender, std::int64_t sequence)
{
    return "<user" + std::to_string(user) + "> " +
           WireAccount::Delivered(Dialect::Ncat, sender, sequence);
}

struct Case {
    // Becomes part of the gtest name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* name;
    Dialect dialect;
    std::vector<std::string> reads;
    std::vector<std::pair<int, std::int64_t>> delivered;
    std::int64_t cut;
    bool broken;
    bool partial;
};

class WireAccountTest : public testing::TestWithParam<Case> {};

TEST_P(WireAccountTest, AccountsEveryByte)
{
    const Case& expected = GetParam();
    // Three senders make 0, 1 and 2 the valid numbers; UnknownSenderBreaks needs 7 to lie outside
    // them.
    const Outcome outcome = Feed(expected.dialect, 3, expected.reads);
    EXPECT_EQ(outcome.delivered, expected.delivered);
    EXPECT_EQ(outcome.cut, expected.cut);
    EXPECT_EQ(outcome.broken, expected.broken);
    EXPECT_EQ(outcome.partial, expected.partial);
}

// Split after 7 bytes it gives "SEND u0", which ends inside the sender's name, before the sender
// can be told.
const std::string Second = Kivo(1, 0);

// Sender 0 is first owed sequence 0, so a stream that starts with 1 breaks with nothing delivered,
// while a repeated 0 is delivered once and breaks at the second copy. Replacing bytes 6 to 8 turns
// u000 into u007. Byte 30 lies past the 11 bytes of "SEND u000: " and the 14 of the numbering, so
// there only the body is wrong.
INSTANTIATE_TEST_SUITE_P(
    Streams, WireAccountTest,
    testing::Values(Case{"OneMessagePerRead",
                         Dialect::Kivo,
                         {Kivo(0, 0), Kivo(1, 0), Kivo(0, 1)},
                         {{0, 0}, {1, 0}, {0, 1}},
                         0,
                         false,
                         false},
                    Case{"GluedMessagesAllCount",
                         Dialect::Kivo,
                         {Kivo(0, 0) + Kivo(2, 0) + Kivo(0, 1)},
                         {{0, 0}, {2, 0}, {0, 1}},
                         0,
                         false,
                         false},
                    Case{"MessageSplitOverTwoReadsIsCut",
                         Dialect::Kivo,
                         {Kivo(0, 0) + Second.substr(0, 7), Second.substr(7)},
                         {{0, 0}, {1, 0}},
                         1,
                         false,
                         false},
                    Case{"MissingEndStaysPartial",
                         Dialect::Kivo,
                         {Second.substr(0, Second.size() - 1)},
                         {},
                         0,
                         false,
                         true},
                    Case{"SkippedSequenceBreaks", Dialect::Kivo, {Kivo(0, 1)}, {}, 0, true, false},
                    Case{"SameMessageTwiceBreaks",
                         Dialect::Kivo,
                         {Kivo(0, 0) + Kivo(0, 0)},
                         {{0, 0}},
                         0,
                         true,
                         false},
                    Case{"UnknownSenderBreaks",
                         Dialect::Kivo,
                         {Kivo(0, 0).replace(6, 3, "007")},
                         {},
                         0,
                         true,
                         false},
                    Case{"ChangedByteBreaks",
                         Dialect::Kivo,
                         {Kivo(0, 0).replace(30, 1, "\x5c\x5c")},
                         {},
                         0,
                         true,
                         false},
                    Case{"NcatPrefixedAndEscaped",
                         Dialect::Ncat,
                         {Ncat(4, 0, 0), Ncat(17, 2, 0) + Ncat(4, 0, 1)},
                         {{0, 0}, {2, 0}, {0, 1}},
                         0,
                         false,
                         false},
                    Case{"NcatUnescapedHighBytesBreak",
                         Dialect::Ncat,
                         {"<user4> " + WireAccount::ChatMessage(0, 0)},
                         {},
                         0,
                         true,
                         false}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A plain TEST, run once and without a Case. Sender 1 delivered sequences 0 and 1, so of 3 sent 1
// is missing and of 2 sent none; sender 0 delivered nothing and lacks all 3.
TEST(WireAccountTest, MissingCountsWhatNeverCame)
{
    Receiver receiver(Dialect::Kivo, 2);
    receiver.Read(Kivo(1, 0) + Kivo(1, 1), [](int, std::int64_t) {});
    EXPECT_EQ(receiver.Missing(0, 3), 3);
    EXPECT_EQ(receiver.Missing(1, 3), 1);
    EXPECT_EQ(receiver.Missing(1, 2), 0);
}

// The numbering has a fixed width, which the byte offsets in the cases above rely on. 0x5c is the
// ASCII backslash, here the second byte of a two-byte character.
TEST(WireAccountTest, ChatTextIsCp932WithAnEscapeLikeTrailByte)
{
    const std::string text = WireAccount::ChatText(12, 345);
    EXPECT_EQ(text.substr(0, 14), "s012-00000345-");
    EXPECT_NE(text.find("\x8f\x5c"), std::string::npos);
}

} // namespace
