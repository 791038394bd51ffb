#include "ChatClient.h"
#include "Controls.h"
#include "EitherServer.h"
#include "Kivoerv.h"
#include "Printers.h"
#include "SegmentingRelay.h"
#include "ServerProcess.h"
#include "Waits.h"
#include "WirePeer.h"

#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>

// Where a long line meets TCP's segments: whatever a user puts into its line stays that
// user's line, and no line is joined onto another's. Against both servers, with the client
// core that Kivo shows, behind links that cut every stream into segments of common sizes: as
// both ends announce them, and behind a narrower hop that nothing clamps (the client announces
// Ethernet's MSS, the segments that come are smaller). Each test runs in a network namespace of
// its own.
namespace {

using Shape = SegmentingRelay::Shape;

// The shapes a line is cut in: a LAN's, TCP's smallest default, a tunnel's and a jumbo frame's.
const Shape Shapes[] = {{1448, 0}, {536, 0}, {1388, 1448}, {1228, 1448}, {8948, 0}};

// What Kivo is told, in order.
struct Kivo {
    Kivo(const QString& name, quint16 port)
    {
        QObject::connect(&client, &ChatClient::chatLineAdded,
                         [this] { lines.append(client.messageLog().constLast()); });
        QObject::connect(&client, &ChatClient::membersChanged, [this](const QStringList& names) {
            members = names;
            ++memberUpdates;
        });
        client.open(QStringLiteral("127.0.0.1"), name, port);
    }
    bool waitMembers(const QStringList& names)
    {
        return WaitUntil([&] { return members == names; }, 10000);
    }
    bool waitLines(qsizetype count)
    {
        return WaitUntil([&] { return lines.size() >= count; }, 10000);
    }

    ChatClient client;
    QList<QByteArray> lines;
    QStringList members;
    int memberUpdates = 0;
};

std::unique_ptr<WirePeer> Join(const QByteArray& name, quint16 port, const QByteArray& list)
{
    auto peer = std::make_unique<WirePeer>(port);
    EXPECT_TRUE(peer->logIn(name, list)) << name.toStdString();
    return peer;
}

// Plain letters, so that every offset is the byte it says.
QByteArray Filler(qsizetype size)
{
    QByteArray filler(size, 'a');
    for (qsizetype i = 0; i < size; ++i)
        filler[i] = char('a' + i % 26);
    return filler;
}

// A text whose keyword starts at the offset of the message the text goes into, after the
// bytes of `before` that the message starts with.
QByteArray TextWithAt(qsizetype before, const QByteArray& keyword, qsizetype offset)
{
    return Filler(offset - before) + keyword + Filler(300);
}

const QByteArray Forged = Sjis(QStringLiteral("にせもの"));

class JoiningTest : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override { servers.start(GetParam()); }

    EitherServer servers;
};

// A member list or another sender's line placed at a segment boundary of a user's line stays
// text of that line at Kivo.
TEST_P(JoiningTest, NothingInALineReachesKivoAsAMessageOfItsOwn)
{
    auto attacker = Join("atk", 8139, "atk,");
    int kivoCount = 0;
    for (const Shape& shape : Shapes) {
        SegmentingRelay relay(8139, shape);
        const QString name = QStringLiteral("kivo%1").arg(kivoCount++);
        Kivo kivo(name, relay.port());
        ASSERT_TRUE(kivo.waitMembers({QStringLiteral("atk"), name})) << shape.segment;
        const int updates = kivo.memberUpdates;
        for (const QByteArray& keyword :
             {"OUT " + Forged + ",", "IN " + Forged + ",", "SEND " + Forged + ": x"}) {
            for (int segments : {1, 2}) {
                const QByteArray text =
                    TextWithAt(QByteArray("SEND atk: ").size(), keyword, segments * shape.segment);
                attacker->send("MSG " + text);
                ASSERT_TRUE(kivo.waitLines(kivo.lines.size() + 1)) << shape.segment;
                EXPECT_EQ(kivo.lines.constLast(), "atk: " + text)
                    << shape.segment << " " << keyword.toStdString() << " " << segments;
            }
        }
        EXPECT_EQ(kivo.memberUpdates, updates) << shape.segment << ": no list came but the real";
        EXPECT_EQ(kivo.members, QStringList({QStringLiteral("atk"), name})) << shape.segment;
        attacker->clearReceived();
        kivo.client.close();
        ASSERT_TRUE(attacker->waitFor("OUT atk,")) << "the link goes once the server let go";
    }
}

// A line that carries a login or a second line at a segment boundary of what the server
// reads stays one line of its sender.
TEST_P(JoiningTest, NothingInALineReachesTheServerAsAMessageOfItsOwn)
{
    Kivo reader(QStringLiteral("reader"), 8139);
    ASSERT_TRUE(reader.waitMembers({QStringLiteral("reader")}));
    int attackers = 0;
    for (const Shape& shape : Shapes) {
        SegmentingRelay relay(8139, shape);
        const QByteArray name = "atk" + QByteArray::number(attackers++);
        auto attacker = Join(name, relay.port(), "reader," + name + ",");
        ASSERT_TRUE(reader.waitMembers({QStringLiteral("reader"), QString::fromLatin1(name)}));
        const int updates = reader.memberUpdates;
        for (const QByteArray& keyword : {QByteArray("MSG forged"), QByteArray("CONNECT admin")}) {
            for (int segments : {1, 2}) {
                const QByteArray text = TextWithAt(4, keyword, segments * shape.segment);
                attacker->send("MSG " + text);
                ASSERT_TRUE(reader.waitLines(reader.lines.size() + 1)) << shape.segment;
                EXPECT_EQ(reader.lines.constLast(), name + ": " + text)
                    << shape.segment << " " << keyword.toStdString() << " " << segments;
            }
        }
        EXPECT_EQ(reader.memberUpdates, updates) << shape.segment << ": nobody was renamed";
        attacker->close();
        ASSERT_TRUE(reader.waitMembers({QStringLiteral("reader")}));
    }
}

// A line that ends exactly on one, two or three full segments at Kivo, followed at once by
// another user's line while Kivo may still wait for the first line's rest: Kivo shows both,
// each whole and its own.
TEST_P(JoiningTest, NoLineIsJoinedOntoAnotherUsersLine)
{
    auto attacker = Join("atk", 8139, "atk,");
    auto hanako = Join("hanako", 8139, "atk,hanako,");
    int kivoCount = 0;
    for (const Shape& shape : Shapes) {
        SegmentingRelay relay(8139, shape);
        const QString name = QStringLiteral("kivo%1").arg(kivoCount++);
        Kivo kivo(name, relay.port());
        ASSERT_TRUE(kivo.waitMembers({QStringLiteral("atk"), QStringLiteral("hanako"), name}));
        for (int segments : {1, 2, 3}) {
            const QByteArray text =
                Filler(segments * shape.segment - QByteArray("SEND atk: ").size());
            const QByteArray after = "after " + QByteArray::number(segments);
            const qsizetype before = kivo.lines.size();
            attacker->clearReceived();
            attacker->send("MSG " + text);
            // The server has handed the line to every reader once its sender has it back.
            ASSERT_TRUE(attacker->waitFor("SEND atk: " + text));
            hanako->send("MSG " + after);
            ASSERT_TRUE(kivo.waitLines(before + 2)) << shape.segment << " " << segments;
            EXPECT_EQ(kivo.lines.mid(before),
                      QList<QByteArray>({"atk: " + text, "hanako: " + after}))
                << shape.segment << " " << segments;
        }
        hanako->clearReceived();
        kivo.client.close();
        ASSERT_TRUE(hanako->waitFor("OUT atk,hanako,"));
    }
}

// Kivo keeps its own lines apart the same way: a line of exactly one, two or three full
// segments and the next one it sends at once reach the others as two lines. (Its segments
// are its own path's: a narrower hop shrinks them through path-MTU discovery.)
TEST_P(JoiningTest, KivosOwnLinesStayApart)
{
    Kivo reader(QStringLiteral("reader"), 8139);
    ASSERT_TRUE(reader.waitMembers({QStringLiteral("reader")}));
    int kivoCount = 0;
    for (const Shape& shape : Shapes) {
        if (shape.clientSegment != 0)
            continue;
        SegmentingRelay relay(8139, shape);
        const QString name = QStringLiteral("kivo%1").arg(kivoCount++);
        Kivo kivo(name, relay.port());
        ASSERT_TRUE(reader.waitMembers({QStringLiteral("reader"), name}));
        for (int segments : {1, 2, 3}) {
            const QByteArray text = Filler(segments * shape.segment - 4);
            const qsizetype before = reader.lines.size();
            kivo.client.sendChat(QString::fromLatin1(text));
            kivo.client.sendChat(QStringLiteral("next"));
            ASSERT_TRUE(reader.waitLines(before + 2)) << shape.segment << " " << segments;
            EXPECT_EQ(reader.lines.mid(before), QList<QByteArray>({name.toLatin1() + ": " + text,
                                                                   name.toLatin1() + ": next"}))
                << shape.segment << " " << segments;
        }
        kivo.client.close();
        ASSERT_TRUE(reader.waitMembers({QStringLiteral("reader")}));
    }
}

INSTANTIATE_TEST_SUITE_P(BothServers, JoiningTest,
                         ::testing::Values(Server::Window, Server::Console),
                         [](const ::testing::TestParamInfo<Server>& param) {
                             return std::string(param.param == Server::Window ? "KivoServ"
                                                                              : "kivoservd");
                         });

} // namespace
