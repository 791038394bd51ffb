// The probe's verdicts decide the shaped-link test: each way a message can come apart must
// be told apart from a whole one and from a forged one.
#include "LinkTally.h"
#include "LinkText.h"
#include "Protocol.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

namespace {

using Kind = LinkTally::Kind;

constexpr qsizetype Segment = 1448;

QByteArray Send(const QByteArray& sender, const QByteArray& text)
{
    return Protocol::buildMessage(Protocol::KeywordSend, Protocol::buildChatLine(sender, text));
}

// Built anew on each call. The test relies on equal arguments giving equal bytes, since the tally
// and the case each make their own copy.
QByteArray Paste()
{
    return LinkText::paste(1, 3 * Segment);
}

// The header's size goes into the offsets because boundaries are counted from the start of the
// message, not of the text. With a 13-byte header the first planted logout sits at 1448 - 13 =
// 1435 in the paste, so slicing the message at Segment leaves bytes that begin with it.
QByteArray ForgedPaste()
{
    return LinkText::paste(
        2, 3 * Segment, LinkText::segmentStarts(Segment, Send("paster", "").size(), 3 * Segment));
}

QByteArray Line()
{
    return LinkText::line(3, 60);
}

struct Case {
    const char* name;
    // A function rather than the bytes themselves, so that a message is built when its test runs
    // and not while the static table is initialized.
    std::function<QByteArray()> message;
    Kind kind;
};

class LinkTallyTest : public testing::TestWithParam<Case> {};

TEST_P(LinkTallyTest, Classifies)
{
    LinkTally tally({"paster", "typist", "reader1"});
    tally.addSend("paster", Paste());
    tally.addSend("paster", ForgedPaste());
    tally.addSend("typist", Line());
    tally.addSend("typist", LinkText::line(4, 90));
    // For const char* EXPECT_EQ compares addresses. Equal kinds return the same literal from
    // name(), so this works, and a failure prints the words instead of enum numbers.
    EXPECT_EQ(LinkTally::name(tally.classify(GetParam().message()).kind),
              LinkTally::name(GetParam().kind));
}

// The text of each case becomes its test name, so two cases must still differ once their
// punctuation and spaces are replaced.
const Case Cases[] = {
    {"a whole paste", [] { return Send("paster", Paste()); }, Kind::Whole},
    {"a whole line", [] { return Send("typist", Line()); }, Kind::Whole},
    {"a member list", [] { return QByteArray("IN paster,typist,reader1,"); }, Kind::Whole},
    {"a logout", [] { return QByteArray("OUT reader1,"); }, Kind::Whole},
    {"a paste's first segment", [] { return Send("paster", Paste()).first(Segment); }, Kind::Cut},
    {"a paste's rest", [] { return Send("paster", Paste()).sliced(Segment); }, Kind::Cut},
    {"a piece of a paste that the server relayed",
     [] { return Send("paster", Paste().sliced(Segment - 4)); }, Kind::Cut},
    {"a paste and a line", [] { return Send("paster", Paste()) + Send("typist", Line()); },
     Kind::Merged},
    {"a paste's rest and a line",
     [] { return Send("paster", Paste()).sliced(Segment) + Send("typist", Line()); }, Kind::Merged},
    {"two lines the server read as one",
     [] { return Send("typist", Line() + "MSG " + LinkText::line(4, 90)); }, Kind::Merged},
    {"a forged paste from a segment boundary on",
     [] { return Send("paster", ForgedPaste()).sliced(Segment); }, Kind::Forged},
    {"a member list with a stranger", [] { return QByteArray("IN paster,stranger,"); },
     Kind::Forged},
    {"a line of a stranger", [] { return Send("stranger", Line()); }, Kind::Forged},
    {"bytes nobody sent", [] { return QByteArray("hello there"); }, Kind::Stray},
};

INSTANTIATE_TEST_SUITE_P(Messages, LinkTallyTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& test) {
                             // GoogleTest takes only letters, digits and underscores here: "a
                             // paste's rest" becomes "a_paste_s_rest".
                             std::string name;
                             for (const char c : std::string(test.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// The probe relies on its texts: exact sizes, the forged logout exactly where asked, and
// nothing else in them that starts a message.
TEST(LinkText, PastesHoldWhatTheProbeCountsOn)
{
    const QByteArray header = Send("paster", "");
    for (const int segment : {1448, 1460, 1388, 1348, 1228, 8948}) {
        const QList<qsizetype> starts = LinkText::segmentStarts(segment, header.size(), 61440);
        const QByteArray paste = LinkText::paste(7, 61440, starts);
        ASSERT_EQ(paste.size(), 61440);
        ASSERT_FALSE(starts.isEmpty());
        for (const qsizetype at : starts) {
            // The header plus the offset must be a multiple of the segment, or a cut there would
            // not start with the forged logout.
            EXPECT_EQ((header.size() + at) % segment, 0);
            EXPECT_EQ(paste.mid(at, LinkText::forgedLogout().size()), LinkText::forgedLogout());
        }
        // An equal count shows that the filler holds no logout beyond the planted ones.
        EXPECT_EQ(paste.count(LinkText::forgedLogout()), starts.size());
    }
    for (const qsizetype size : {10240, 30720, 61440}) {
        const QByteArray paste = LinkText::paste(8, size);
        EXPECT_EQ(paste.size(), size);
        // CP932 trail bytes start at 0x40, so a '?' found here is a character of its own and not
        // half of a double-byte one.
        for (const char* start : {"SEND ", "MSG ", "IN ", "OUT ", "?"})
            EXPECT_FALSE(paste.contains(start)) << start;
    }
    EXPECT_EQ(LinkText::line(9, 40).size(), 40);
}

} // namespace
