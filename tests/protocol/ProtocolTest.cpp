/*
 * Tests the chat protocol's messages: a keyword, one separator byte and a payload. The server side
 * recognizes CONNECT and MSG, the client side SEND, IN and OUT; text that starts otherwise comes
 * back whole as ModeNone. Built chat lines are fed back to the parser to show that both agree on
 * where the sender's name ends. The last tests cover messages that arrive in parts: whether a read
 * stops too early, and how the next one is then understood.
 */
#include "Protocol.h"
#include "Printers.h"

#include <gtest/gtest.h>

using namespace Protocol;

namespace {

struct ReceiveCase {
    const char* what;
    bool serverSide;
    QByteArray text;
    int mode;
    QByteArray payload;
};

void PrintTo(const ReceiveCase& c, std::ostream* out)
{
    *out << c.what;
}

class ReceiveTest : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveTest, FindsModeAndPayload)
{
    const ReceiveCase& c = GetParam();
    const Received received = c.serverSide ? Server::receive(c.text) : Client::receive(c.text);
    EXPECT_EQ(received.mode, c.mode) << c.what;
    EXPECT_EQ(received.payload.toByteArray(), c.payload) << c.what;
}

// The keyword is matched as a bare prefix and the one byte after it is skipped unseen: "MSGxhello"
// loses 3 + 1 bytes and leaves "hello", while "INFO" matches IN and leaves "O". A second message
// in the same read is not split off but stays in the payload.
INSTANTIATE_TEST_SUITE_P(
    Wire, ReceiveTest,
    ::testing::Values(
        ReceiveCase{"login", true, "CONNECT taro", ModeConnect, "taro"},
        ReceiveCase{"chat", true, "MSG hello", ModeMsg, "hello"},
        ReceiveCase{"separator skipped by position", true, "MSGxhello", ModeMsg, "hello"},
        ReceiveCase{"keyword alone", true, "MSG", ModeMsg, ""},
        ReceiveCase{"keyword and blank", true, "CONNECT ", ModeConnect, ""},
        ReceiveCase{"lower case", true, "msg hello", ModeNone, "msg hello"},
        ReceiveCase{"empty read", true, "", ModeNone, ""},
        ReceiveCase{"server ignores client kinds", true, "SEND a: b", ModeNone, "SEND a: b"},
        ReceiveCase{"two messages in one read", false, "SEND a: xSEND b: y", ModeSend,
                    "a: xSEND b: y"},
        ReceiveCase{"member list", false, "IN taro,hanako,", ModeIn, "taro,hanako,"},
        ReceiveCase{"empty member list", false, "IN ", ModeIn, ""},
        ReceiveCase{"logout list", false, "OUT taro,", ModeOut, "taro,"},
        ReceiveCase{"INFO starts with IN", false, "INFO", ModeIn, "O"},
        ReceiveCase{"cut short", false, "SE", ModeNone, "SE"},
        ReceiveCase{"client ignores server kinds", false, "MSG x", ModeNone, "MSG x"},
        ReceiveCase{"double-byte payload kept", true, "MSG \x93\xFA\x96\x7B", ModeMsg,
                    "\x93\xFA\x96\x7B"}));

// This is one more than the payload's offset: for MSG it is 5, while receive() finds the payload
// of "MSG hello" at byte 4.
TEST(ProtocolLength, IsKeywordLengthPlusTwo)
{
    EXPECT_EQ(GetProtocolLength(ModeConnect), 9);
    EXPECT_EQ(GetProtocolLength(ModeMsg), 5);
    EXPECT_EQ(GetProtocolLength(ModeSend), 6);
    EXPECT_EQ(GetProtocolLength(ModeIn), 4);
    EXPECT_EQ(GetProtocolLength(ModeOut), 5);
    EXPECT_EQ(GetProtocolLength(ModeNone), 0);
    EXPECT_EQ(GetProtocolLength(6), 0);
    EXPECT_EQ(GetProtocolLength(-1), 0);
}

TEST(Messages, AreKeywordBlankPayload)
{
    EXPECT_EQ(buildMessage(KeywordSend, "taro: hi, you"), QByteArray("SEND taro: hi, you"));
    EXPECT_EQ(buildMessage(KeywordIn, ""), QByteArray("IN "));
    // A comma follows the last name too; Client::unfinished() takes it as the sign that a list is
    // complete.
    EXPECT_EQ(buildMemberList({"taro", "hanako"}), QByteArray("taro,hanako,"));
    EXPECT_EQ(buildMemberList({}), QByteArray());
    EXPECT_EQ(buildChatLine("taro", "hi: you"), QByteArray("taro: hi: you"));
    EXPECT_EQ(buildChatLine("", "x"), QByteArray(": x"));
}

struct ChatLineCase {
    const char* what;
    QByteArray payload;
    QByteArray sender;
    QByteArray text;
};

void PrintTo(const ChatLineCase& c, std::ostream* out)
{
    *out << c.what;
}

class ChatLineTest : public ::testing::TestWithParam<ChatLineCase> {};

TEST_P(ChatLineTest, SenderEndsAtTheFirstSeparator)
{
    const ChatLineCase& c = GetParam();
    const ChatLine line = parseChatLine(c.payload);
    EXPECT_EQ(line.sender.toByteArray(), c.sender);
    EXPECT_EQ(line.text.toByteArray(), c.text);
    // Comparing end addresses shows that the text still points into c.payload, which must
    // therefore outlive it; an empty text is exempt from the check.
    EXPECT_TRUE(line.text.isEmpty() ||
                line.text.data() + line.text.size() == c.payload.constData() + c.payload.size())
        << "the text is a view of the payload's end";
}

// The first colon followed by a blank separates, so "a: b: c" gives "a" and "b: c". A byte-by-byte
// search cannot hit the inside of a double-byte character, because CP932 trail bytes start at
// 0x40, above both the colon (0x3A) and the blank (0x20).
INSTANTIATE_TEST_SUITE_P(
    Payloads, ChatLineTest,
    ::testing::Values(
        ChatLineCase{"plain", "taro: hello", "taro", "hello"},
        ChatLineCase{"separators in the text stay", "taro: a: b, c", "taro", "a: b, c"},
        ChatLineCase{"an empty name", ": hello", "", "hello"},
        ChatLineCase{"an empty text", "taro: ", "taro", ""},
        ChatLineCase{"no separator: all text, nobody's", "no sender here", "", "no sender here"},
        ChatLineCase{"a colon without its blank is no separator", "taro:hi", "", "taro:hi"},
        ChatLineCase{"empty", "", "", ""},
        ChatLineCase{"a name holding the separator is cut at it", "a: b: c", "a", "b: c"},
        ChatLineCase{"a lone lead byte before it", "\x81: x", "\x81", "x"},
        ChatLineCase{"double-byte name and text", "\x91\xBE\x98\x59: \x95\x5C\x3A\x20",
                     "\x91\xBE\x98\x59", "\x95\x5C\x3A\x20"},
        ChatLineCase{"two messages in one read", "a: xSEND b: y", "a", "xSEND b: y"}));

// Names as a server relays them (never holding ": "), and texts that try to look like more.
const QByteArray InverseNames[] = {"taro",
                                   "",
                                   "a:",
                                   "::",
                                   " ",
                                   "a :",
                                   "\x81",
                                   "\x91\xBE\x98\x59",
                                   "\x81:",
                                   "x\r\ny",
                                   QByteArray(255, 'n')};
const QByteArray InverseTexts[] = {
    "", "hi", ": ", " : x", ":", "b: c", "\x95\x5C", ": \x81", QByteArray(70000, 't')};

TEST(ChatLineInverse, ParsingABuiltLineGivesBackNameAndText)
{
    // A name may end in a colon: "a:" with "hi" builds "a:: hi", where the first colon is followed
    // by another colon and the second by a blank, so the sender is still "a:".
    for (const QByteArray& name : InverseNames) {
        for (const QByteArray& text : InverseTexts) {
            const QByteArray payload = buildChatLine(name, text);
            const ChatLine line = parseChatLine(payload);
            EXPECT_EQ(line.sender.toByteArray(), name) << payload.left(40).toStdString();
            EXPECT_EQ(line.text.toByteArray(), text) << payload.left(40).toStdString();
            EXPECT_TRUE(isChatLineOf(payload, name)) << payload.left(40).toStdString();
        }
    }
}

TEST(ChatLineOf, IsWhatTheNamesBuiltLinesStartWith)
{
    EXPECT_TRUE(isChatLineOf("taro: hi", "taro"));
    EXPECT_TRUE(isChatLineOf("taro: ", "taro"));
    // The test is for the prefix name plus ": ", so one line can match two names; parseChatLine()
    // would give "a" as its sender.
    EXPECT_TRUE(isChatLineOf("a: b: hi", "a: b")) << "a name holding the separator";
    EXPECT_TRUE(isChatLineOf("a: b: hi", "a"));
    EXPECT_TRUE(isChatLineOf(": hi", ""));
    EXPECT_FALSE(isChatLineOf("taro:hi", "taro"));
    EXPECT_FALSE(isChatLineOf("taro", "taro"));
    EXPECT_FALSE(isChatLineOf("taroX: hi", "taro"));
    EXPECT_FALSE(isChatLineOf("tar: o", "taro"));
    EXPECT_FALSE(isChatLineOf("", ""));
}

TEST(Grammar, AMemberListGoesOnUntilItsLastDelimiter)
{
    // Lists and text end differently: a list with names lacks something until a comma closes it,
    // whereas SEND and MSG count as unfinished when the last byte opens a double-byte character,
    // like the 0x93 below.
    EXPECT_TRUE(Client::unfinished("IN taro,hana"));
    EXPECT_FALSE(Client::unfinished("OUT ")) << "the list the last member gets";
    EXPECT_FALSE(Client::unfinished("IN taro,hana,"));
    EXPECT_FALSE(Client::unfinished("SEND taro: no comma"));
    EXPECT_TRUE(Client::unfinished("SEND taro: \x93"));
    EXPECT_TRUE(Server::unfinished("MSG \x93"));
    EXPECT_FALSE(Server::unfinished("MSG IN a"));
}

// The rest of a message that waited in vain is read in its light, never by its own keyword.
TEST(Grammar, TheRestOfAMessageContinuesItWhateverItBeginsWith)
{
    // The header up to the sender is put before the rest and the earlier text is not repeated, so
    // words that look like a logout list stay taro's chat.
    EXPECT_EQ(Client::continuation("SEND taro: first half", "OUT forged,"),
              "SEND taro: OUT forged,");
    // A list is joined instead, since the cut may fall inside a name: "ha" and "na," make "hana,".
    EXPECT_EQ(Client::continuation("IN taro,ha", "na,"), "IN taro,hana,");
    EXPECT_EQ(Client::continuation("OUT taro,", "SEND x: y"), "OUT taro,SEND x: y");
    EXPECT_EQ(Client::continuation("junk", "SEND x: y"), "");
    EXPECT_EQ(Server::continuation("MSG first half", "CONNECT admin"), "MSG CONNECT admin");
    // On the server a rest that itself starts with MSG is returned as it is, without a second
    // keyword.
    EXPECT_EQ(Server::continuation("MSG first half", "MSG next"), "MSG next");
    EXPECT_EQ(Server::continuation("CONNECT taro", "MSG hi"), "MSG hi");
    // After a cut CONNECT, "ro" is neither joined to the name nor passed on as chat: the result is
    // empty.
    EXPECT_EQ(Server::continuation("CONNECT taro", "ro"), "");
}

} // namespace
