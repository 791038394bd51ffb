/*
 * Checks what a ChatClient makes of a server's messages, first against a real ServerCore in the
 * same process and then against a hand-driven socket that can send what the real one would not.
 * Seen subscribes to the client's signals and keeps shown texts, raw lines, member lists and
 * endings, which the tests wait on and compare. The static lineOf() is tested on its own with a
 * table of payloads, and a relay that cuts the stream into segments checks that long messages are
 * put together again.
 */
#include "ChatClient.h"
#include "Cp932.h"
#include "MessageAssembly.h"
#include "Printers.h"
#include "SegmentingRelay.h"
#include "ServerCore.h"
#include "ShownText.h"
#include "Sockets.h"
#include "Waits.h"
#include "WirePeer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <netdb.h>
#include <ostream>
#include <sys/socket.h>

// Stands outside the unnamed namespace because GoogleTest looks for it in the namespace of
// ConnectFailure, the global one.
void PrintTo(const ConnectFailure& failure, std::ostream* out)
{
    *out << (failure.kind == ConnectFailure::Kind::Lookup ? "lookup " : "system ") << failure.code;
}

namespace {

ConnectFailure SystemFailure(int errorNumber)
{
    return {ConnectFailure::Kind::System, errorNumber};
}

// What one client was told, in order.
struct Seen {
    // Chat lines, sentences and errors pile up in order, while members holds only the latest list.
    explicit Seen(ChatClient& client)
    {
        QObject::connect(&client, &ChatClient::chatLineAdded,
                         [this, &client](const ChatClient::Line& line) {
                             texts.append(line.shown);
                             // Reads the client's log while the signal is being delivered, so the
                             // log must already hold the line when listeners hear of it.
                             lines.append(client.messageLog().constLast());
                         });
        QObject::connect(&client, &ChatClient::membersChanged,
                         [this](const QStringList& names) { members = names; });
        QObject::connect(&client, &ChatClient::membersCameOrLeft,
                         [this](const QString& sentence) { cameOrLeft.append(sentence); });
        QObject::connect(&client, &ChatClient::closedByServer, [this] { closed = true; });
        QObject::connect(&client, &ChatClient::failed,
                         [this](const ConnectFailure& failure) { errors.append(failure); });
    }
    QStringList texts;
    QList<QByteArray> lines;
    QStringList members;
    QStringList cameOrLeft;
    bool closed = false;
    QList<ConnectFailure> errors;
};

class ChatClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start(0)); }

    bool WaitMembers(const Seen& seen, const QStringList& names)
    {
        // The order of the names counts. The server lists members by slot, and slots follow the
        // order in which connections were accepted.
        return WaitUntil([&] { return seen.members == names; }, 10000);
    }

    ServerCore server;
};

TEST_F(ChatClientTest, TwoClientsChatInJapanese)
{
    ChatClient taro;
    ChatClient hanako;
    Seen taroSaw(taro);
    Seen hanakoSaw(hanako);
    // The spy must exist before open(), or it could miss the signal.
    QSignalSpy taroConnected(&taro, &ChatClient::connected);
    taro.open(QStringLiteral("127.0.0.1"), QStringLiteral("太郎"), server.port());
    ASSERT_TRUE(taroConnected.wait(10000));
    // Taro has to be present before hanako connects, otherwise the order of the two names in the
    // list would be left to chance.
    ASSERT_TRUE(WaitMembers(taroSaw, {QStringLiteral("太郎")}));
    hanako.open(QStringLiteral("localhost"), QStringLiteral("花子"), server.port());
    const QStringList both{QStringLiteral("太郎"), QStringLiteral("花子")};
    ASSERT_TRUE(WaitMembers(hanakoSaw, both));
    ASSERT_TRUE(WaitMembers(taroSaw, both));

    // The text holds ": " and ", ", which separate names elsewhere, and 表, whose second byte in
    // CP932 is 0x5C, the code of a backslash. Code that looked at single bytes would damage it.
    taro.sendChat(QStringLiteral("こんにちは、～ソ表: a, b"));
    const QByteArray line = Sjis(QStringLiteral("太郎: こんにちは、～ソ表: a, b"));
    ASSERT_TRUE(WaitUntil([&] { return hanakoSaw.lines.size() == 1; }));
    EXPECT_EQ(hanakoSaw.lines[0], line);
    EXPECT_EQ(hanakoSaw.texts[0], QStringLiteral("太郎: こんにちは、～ソ表: a, b"));
    ASSERT_TRUE(WaitUntil([&] { return taroSaw.lines.size() == 1; }));
    // The sender sees his line because the server relays it back. Exactly one entry shows that the
    // client does not also log it when sending.
    EXPECT_EQ(taro.messageLog(), QList<QByteArray>{line});

    hanako.close();
    EXPECT_TRUE(WaitMembers(taroSaw, {QStringLiteral("太郎")}));
    EXPECT_FALSE(hanakoSaw.closed) << "closing gives no signal";
    EXPECT_TRUE(taroSaw.errors.isEmpty());
}

// Each connection's first list is who is there; nobody is told of their own login.
TEST_F(ChatClientTest, WhoCameAndWhoLeftIsToldAfterTheFirstListOfAConnection)
{
    const QString taroName = QStringLiteral("太郎");
    const QString hanakoName = QStringLiteral("花子");
    ChatClient taro;
    ChatClient hanako;
    ChatClient jiro;
    Seen taroSaw(taro);
    Seen hanakoSaw(hanako);
    taro.open(QStringLiteral("127.0.0.1"), taroName, server.port());
    ASSERT_TRUE(WaitMembers(taroSaw, {taroName}));
    hanako.open(QStringLiteral("127.0.0.1"), hanakoName, server.port());
    ASSERT_TRUE(WaitMembers(hanakoSaw, {taroName, hanakoName}));
    ASSERT_TRUE(WaitMembers(taroSaw, {taroName, hanakoName}));
    // Hanako's first list already had taro in it, and his being there is not told as an arrival.
    EXPECT_EQ(hanakoSaw.cameOrLeft, QStringList());

    // taro comes back to other members than he left.
    taro.close();
    ASSERT_TRUE(WaitMembers(hanakoSaw, {hanakoName}));
    jiro.open(QStringLiteral("127.0.0.1"), QStringLiteral("次郎"), server.port());
    ASSERT_TRUE(WaitUntil([&] { return hanakoSaw.members.size() == 2; }));
    // This is the same client object on a new connection, so its next list counts as a first one
    // again. Jiro is in it and was unknown to taro before, yet taro's record must not mention him.
    taro.open(QStringLiteral("127.0.0.1"), taroName, server.port());
    // Taro had seen at most two members before, so a size of three can only come from the new
    // connection's list.
    ASSERT_TRUE(WaitUntil([&] { return taroSaw.members.size() == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return hanakoSaw.members.size() == 3; }));

    EXPECT_EQ(taroSaw.cameOrLeft, QStringList{QStringLiteral("花子さんが入室しました")});
    EXPECT_EQ(hanakoSaw.cameOrLeft, (QStringList{QStringLiteral("太郎さんが退室しました"),
                                                 QStringLiteral("次郎さんが入室しました"),
                                                 QStringLiteral("太郎さんが入室しました")}));
}

TEST_F(ChatClientTest, TheConnectionSendsWithoutDelay)
{
    ChatClient taro;
    Seen seen(taro);
    taro.open(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), server.port());
    ASSERT_TRUE(WaitMembers(seen, {"taro"}));
    const std::vector<int> clientSide = ConnectedSockets(server.port(), true);
    ASSERT_EQ(clientSide.size(), 1u);
    // Without this option, Nagle's algorithm could hold a short line back until earlier data is
    // acknowledged.
    EXPECT_TRUE(HasNoDelay(clientSide[0]));
}

TEST_F(ChatClientTest, ServerStopIsAnOrderlyClose)
{
    ChatClient taro;
    Seen seen(taro);
    taro.open(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), server.port());
    ASSERT_TRUE(WaitMembers(seen, {"taro"}));
    // A server that stops ends the stream in an orderly way, so the client tells closedByServer
    // and no error.
    server.stop();
    EXPECT_TRUE(WaitUntil([&] { return seen.closed; }));
    EXPECT_FALSE(taro.isConnected());
    EXPECT_TRUE(seen.errors.isEmpty());
}

TEST_F(ChatClientTest, ARefusedConnectionGivesTheSystemsErrorNumber)
{
    // The port is read while the server runs; once it has stopped, nothing listens there and the
    // system answers ECONNREFUSED.
    const quint16 port = server.port();
    server.stop();
    ChatClient client;
    Seen seen(client);
    client.open(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), port);
    ASSERT_TRUE(WaitUntil([&] { return !seen.errors.isEmpty(); }));
    EXPECT_EQ(seen.errors, QList<ConnectFailure>{SystemFailure(ECONNREFUSED)});
    EXPECT_FALSE(seen.closed);
}

TEST_F(ChatClientTest, AnUnknownHostGivesTheLookupsOwnCode)
{
    ChatClient client;
    Seen seen(client);
    client.open(QStringLiteral("no-such-host.invalid"), QStringLiteral("taro"), server.port());
    ASSERT_TRUE(WaitUntil([&] { return !seen.errors.isEmpty(); }, 30000));
    ASSERT_EQ(seen.errors.size(), 1);
    EXPECT_EQ(seen.errors[0].kind, ConnectFailure::Kind::Lookup);
    // Which code comes depends on the machine: EAI_NONAME when a resolver says there is no such
    // name, EAI_AGAIN when none could be asked, as without a network.
    EXPECT_TRUE(seen.errors[0].code == EAI_NONAME || seen.errors[0].code == EAI_AGAIN)
        << seen.errors[0].code;
}

TEST_F(ChatClientTest, LinesSentBeforeTheConnectionIsUpAreDropped)
{
    ChatClient taro;
    Seen seen(taro);
    taro.open(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), server.port());
    taro.sendChat(QStringLiteral("too early"));
    ASSERT_TRUE(WaitMembers(seen, {"taro"}));
    taro.sendChat(QStringLiteral("in time"));
    ASSERT_TRUE(WaitUntil([&] { return !seen.lines.isEmpty(); }));
    // Had the early line been queued instead of dropped, it would stand first here.
    EXPECT_EQ(seen.lines, QList<QByteArray>{"taro: in time"});
}

TEST_F(ChatClientTest, ACharacterCp932LacksIsSentAsAQuestionMark)
{
    ChatClient taro;
    Seen seen(taro);
    taro.open(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), server.port());
    ASSERT_TRUE(WaitMembers(seen, {"taro"}));
    // Each character that cannot be encoded becomes a single question mark, including the emoji,
    // which takes two UTF-16 units in the QString.
    taro.sendChat(QStringLiteral("café 😀"));
    ASSERT_TRUE(WaitUntil([&] { return !seen.lines.isEmpty(); }));
    EXPECT_EQ(seen.lines[0], QByteArray("taro: caf? ?"));
}

// What the windows are handed of a SEND payload; the own-line rule compares the bytes the
// user ID was sent as, cut as the server keeps them, so a name holding ": " still owns its
// lines and an empty one none.
struct LineCase {
    const char* what;
    QByteArray payload;
    QByteArray userID;
    QString sender;
    QString text;
    bool own;
};

TEST(ChatLineValues, AreDecodedSenderTextAndWhetherTheLineIsOwn)
{
    // The IDs cut by the server follow a limit of 255 bytes. For 表, two bytes each, 127 characters
    // make 254 bytes and the next would cross the limit, so 127 remain and one byte goes unused.
    for (const LineCase& c : {
             LineCase{"another's", "hanako: hi", "taro", "hanako", "hi", false},
             LineCase{"own", "taro: a: b", "taro", "taro", "a: b", true},
             LineCase{"Japanese", Sjis(QStringLiteral("太郎: 表")), Sjis(QStringLiteral("太郎")),
                      QStringLiteral("太郎"), QStringLiteral("表"), true},
             LineCase{"an ID that only starts the name", "taroX: hi", "taro", "taroX", "hi", false},
             LineCase{"an ID holding the separator", "a: b: hi", "a: b", "a", "b: hi", true},
             LineCase{"an empty ID owns no line", ": hi", "", "", "hi", false},
             LineCase{"an ID the server cut", QByteArray(255, 'n') + ": hi", QByteArray(300, 'n'),
                      QString(255, u'n'), "hi", true},
             LineCase{"an ID cut before a character crossing the bound",
                      Sjis(QString(127, u'表')) + ": hi", Sjis(QString(150, u'表')),
                      QString(127, u'表'), "hi", true},
             LineCase{"no separator", "taro", "taro", "", "taro", false},
             LineCase{"a control character stays for the window to show", "\x1b: \r", "x", "\x1b",
                      "\r", false},
         }) {
        // Sender and text are split at the first ": ", but own compares the start of the payload
        // with the whole ID. So "a: b: hi" sent by "a: b" shows the sender "a" and the text "b:
        // hi", and is still the user's own line.
        const ChatClient::Line line = ChatClient::lineOf(c.payload, c.userID);
        EXPECT_EQ(line.sender, c.sender) << c.what;
        EXPECT_EQ(line.text, c.text) << c.what;
        EXPECT_EQ(line.own, c.own) << c.what;
        EXPECT_EQ(line.shown, ShownText::of(c.payload)) << c.what;
    }
}

// A scripted server for what a real one never sends on purpose.
class ScriptedPeerTest : public ::testing::Test {
protected:
    // Each test begins with the login read and nothing answered, so the first thing the client
    // hears is what the test sends.
    void SetUp() override
    {
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        client.open(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), listener.serverPort());
        ASSERT_TRUE(WaitUntil([&] { return listener.hasPendingConnections(); }));
        peer.reset(listener.nextPendingConnection());
        ASSERT_TRUE(WaitUntil([&] { return peer->bytesAvailable() > 0; }));
        EXPECT_EQ(peer->readAll(), QByteArray("CONNECT taro"));
    }

    void Send(const QByteArray& bytes)
    {
        peer->write(bytes);
        // Hands the bytes to the system at once instead of leaving them for the event loop.
        peer->flush();
    }

    QTcpServer listener;
    ChatClient client;
    Seen seen{client};
    std::unique_ptr<QTcpSocket> peer;
};

TEST_F(ScriptedPeerTest, MemberListsAreSplitAtCommas)
{
    struct Case {
        QByteArray message;
        QStringList members;
    };
    for (const Case& c :
         {Case{"IN a,b,", {"a", "b"}}, Case{"OUT a,", {"a"}}, Case{"IN a,,b,", {"a", "b", ""}},
          Case{"IN x,SEND y: z,", {"x", "SEND y: z"}}, Case{"IN ", {}},
          Case{"IN \x91\xBE\x98\x59,\x95\x5C,", {QStringLiteral("太郎"), QStringLiteral("表")}},
          Case{"OUT a\x1b[2J,b\nc,", {"a\\x1b[2J", "b\\x0ac"}}}) {
        // A value no case expects, so a case cannot pass on the list left by the one before, and
        // the empty list of "IN " can be told from no answer at all.
        seen.members = {"sentinel"};
        Send(c.message);
        // Waiting for each list also keeps the messages apart: two sent in a row could arrive in
        // one read and be taken as one.
        EXPECT_TRUE(WaitUntil([&] { return seen.members == c.members; }))
            << c.message.toStdString();
    }
}

// What the server sends reaches the client in LAN-sized segments: a full team's member list
// (two segments) and a long line are still one list and one line.
TEST(SegmentedLinkTest, AMemberListAndALongLineArriveWhole)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    // Gaps longer than the client takes to wake up and read, so each segment is a read.
    SegmentingRelay relay(listener.serverPort(), std::chrono::milliseconds(2));
    ChatClient client;
    Seen seen(client);
    client.open(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), relay.port());
    ASSERT_TRUE(WaitUntil([&] { return listener.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> server(listener.nextPendingConnection());
    ASSERT_TRUE(WaitUntil([&] { return server->bytesAvailable() > 0; }));
    server->readAll();

    QStringList names;
    QByteArray memberList;
    // Each name is 8 characters of two bytes plus two digits and a comma, 19 bytes, so the message
    // comes to 1903 bytes with its "IN ", more than one Ethernet segment carries.
    for (int i = 0; i < 100; ++i) {
        names.append(QStringLiteral("総務部の山田太郎%1").arg(i, 2, 10, QLatin1Char('0')));
        memberList += Cp932::fromUnicode(names.back()) + ",";
    }
    server->write("IN " + memberList);
    // A list told too early, from the first segment alone, would be shorter than this, so the wait
    // goes on until the full count is there.
    ASSERT_TRUE(WaitUntil([&] { return seen.members.size() >= 100; }))
        << seen.members.size() << " names";
    EXPECT_EQ(seen.members, names);

    // With the name in front this is 12008 bytes, enough for several segments.
    const QByteArray line = "hanako: " + Cp932::fromUnicode(QString(6000, QChar(u'長')));
    // As the server does after a message its reader may wait on, the next one comes after a
    // silence: the list's last piece was short of a segment, and a piece soon after the wait
    // for a re-cut rest would continue the list.
    QTest::qWait(int(MessageAssembly::duration(MessageAssembly::Wait::Long, {}).count()));
    server->write("SEND " + line);
    ASSERT_TRUE(WaitUntil([&] { return !seen.lines.isEmpty(); }));
    // The wait ends with the whole line or with a second entry, so a line broken in two goes on to
    // the comparison and is shown there.
    ASSERT_TRUE(WaitUntil([&] { return seen.lines.size() > 1 || seen.lines[0] == line; }));
    EXPECT_EQ(seen.lines, QList<QByteArray>{line});
}

TEST_F(ScriptedPeerTest, TwoMessagesInOneReadMakeOneLine)
{
    // Messages carry no length and no end mark, so a kind word in the middle of one read is plain
    // text of the first message.
    Send("SEND a: oneSEND b: two");
    ASSERT_TRUE(WaitUntil([&] { return !seen.lines.isEmpty(); }));
    EXPECT_EQ(seen.lines, QList<QByteArray>{"a: oneSEND b: two"});
}

TEST_F(ScriptedPeerTest, UnknownKindsAreIgnoredAndBytesKeptAsTheyCame)
{
    Send("send lower case");
    ASSERT_TRUE(WaitTaken(*peer)); // the next message comes in a read of its own
    // The byte 0x81 starts a two-byte character in CP932 and has no valid partner here. The log
    // must keep it, and the line break, unchanged; only the shown text is decoded.
    Send("SEND a: \x81\r\nline two");
    ASSERT_TRUE(WaitUntil([&] { return !seen.lines.isEmpty(); }));
    EXPECT_EQ(seen.lines, QList<QByteArray>{"a: \x81\r\nline two"});
}

TEST_F(ScriptedPeerTest, ControlCharactersInAChatLineAreShownAsEscapes)
{
    Send("SEND a: \x1b[2Jgone\r\nb: forged");
    ASSERT_TRUE(WaitUntil([&] { return !seen.texts.isEmpty(); }));
    // Shown raw, the line break would make the rest look like a line written by b. The escapes are
    // for display only, while the log below keeps the original bytes.
    EXPECT_EQ(seen.texts, QStringList{"a: \\x1b[2Jgone\\x0d\\x0ab: forged"});
    EXPECT_EQ(seen.lines, QList<QByteArray>{"a: \x1b[2Jgone\r\nb: forged"});
}

TEST_F(ScriptedPeerTest, AResetIsAnErrorWithItsNumber)
{
    // A linger time of zero turns the close into a reset, so the client meets ECONNRESET instead
    // of an end of stream.
    const linger abortive{1, 0};
    ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    peer->abort();
    // Either signal ends the wait, so if the reset were taken for an orderly close, the checks
    // below would say so without waiting for the time limit.
    ASSERT_TRUE(WaitUntil([&] { return seen.closed || !seen.errors.isEmpty(); }));
    EXPECT_EQ(seen.errors, QList<ConnectFailure>{SystemFailure(ECONNRESET)});
    EXPECT_FALSE(seen.closed);
}

} // namespace
