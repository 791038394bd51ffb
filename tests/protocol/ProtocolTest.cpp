/*
 * Checks how a received text is split into a mode and a payload, and how messages are built. The
 * server side knows CONNECT and MSG, the client side SEND, IN and OUT; a text that starts with
 * none of its side's keywords comes back unchanged with ModeNone. Keywords are compared by case
 * and only at the start of the text.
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

// The payload begins one byte after the keyword, whatever that byte is: "MSGxhello" gives "hello",
// and "INFO" is read as IN, a skipped F and the payload "O". A whole read is one message, so a
// second SEND inside it stays payload.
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

// CONNECT has 7 letters and gives 9, which is the payload's position when counting from 1. Values
// without a keyword give 0.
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
    // The blank is written even without a payload, and the client reads this form back as an empty
    // member list.
    EXPECT_EQ(buildMessage(KeywordIn, ""), QByteArray("IN "));
    // A comma follows each name, the last one included; an empty list has no comma at all.
    EXPECT_EQ(buildMemberList({"taro", "hanako"}), QByteArray("taro,hanako,"));
    EXPECT_EQ(buildMemberList({}), QByteArray());
    // Nothing in the text is escaped, so a colon the user typed stays as it is behind the one that
    // ends the name.
    EXPECT_EQ(buildChatLine("taro", "hi: you"), QByteArray("taro: hi: you"));
    EXPECT_EQ(buildChatLine("", "x"), QByteArray(": x"));
}

} // namespace
