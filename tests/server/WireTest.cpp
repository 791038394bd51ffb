/*
 * Plays scripted client conversations against a server on port 8139 and compares the exact bytes
 * each client receives. A table pairs a name with a function per conversation, and the
 * parameterised test runs every entry against both kinds of server. The fixture starts the chosen
 * server before the script connects, and the script itself never learns which one it talks to.
 */
#include "Controls.h"
#include "EitherServer.h"
#include "Kivoerv.h"
#include "Printers.h"
#include "ServerProcess.h"
#include "WirePeer.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The same conversations against both servers, the window and the console one, so that a
// client can never tell them apart. Each test runs in a network namespace of its own.
namespace {

// run returns void because the ASSERT_ macros leave a function by a plain return: a failed one
// ends only the conversation.
struct Conversation {
    const char* name;
    std::function<void()> run;
};

using Peer = std::unique_ptr<WirePeer>;

Peer Connect()
{
    auto peer = std::make_unique<WirePeer>(8139);
    EXPECT_TRUE(peer->isConnected());
    return peer;
}

// expectedList is what the newcomer itself must be sent, its own name included. Only its buffer is
// cleared: members already present get the new list too, so a caller that compares their whole
// buffer clears it first.
Peer Join(const QByteArray& name, const QByteArray& expectedList)
{
    Peer peer = Connect();
    EXPECT_TRUE(peer->logIn(name, expectedList)) << name.toStdString();
    peer->clearReceived();
    return peer;
}

const QByteArray Taro = Sjis(QStringLiteral("太郎"));

const Conversation Conversations[] = {
    {"login_is_announced_to_every_member",
     [] {
         // Connections are accepted in the order they were made: the watcher comes first.
         Peer watcher = Join("watcher", "watcher,");
         Peer taro = Join(Taro, "watcher," + Taro + ",");
         EXPECT_TRUE(watcher->waitFor("IN watcher," + Taro + ","));
         // Equality after the wait also catches a notice sent twice or an extra one before it.
         EXPECT_EQ(watcher->received(), "IN watcher," + Taro + ",");
     }},
    {"chat_reaches_everyone_with_the_senders_name",
     [] {
         Peer taro = Join(Taro, Taro + ",");
         Peer hanako = Join("hanako", Taro + ",hanako,");
         taro->clearReceived();
         const QByteArray text = Sjis(QStringLiteral("会議は10時: 全員, 出席 ～"));
         taro->send("MSG " + text);
         for (WirePeer* peer : {taro.get(), hanako.get()}) {
             EXPECT_TRUE(peer->waitFor("SEND " + Taro + ": " + text));
             EXPECT_EQ(peer->received(), "SEND " + Taro + ": " + text);
         }
     }},
    {"member_list_is_in_accept_order",
     [] {
         Peer first = Connect();
         Peer second = Connect();
         // The later connection logs in first, and its list is awaited so that the logins cannot
         // swap. The final "first,second," then proves that accept order counts, not login order.
         second->send("CONNECT second");
         ASSERT_TRUE(second->waitFor("IN second,"));
         first->send("CONNECT first");
         EXPECT_TRUE(second->waitFor("IN first,second,"));
     }},
    {"close_sends_the_remaining_list",
     [] {
         Peer taro = Join(Taro, Taro + ",");
         Peer hanako = Join("hanako", Taro + ",hanako,");
         taro->clearReceived();
         hanako->close();
         EXPECT_TRUE(taro->waitFor("OUT " + Taro + ","));
     }},
    {"chat_without_login_has_an_empty_name_and_its_close_no_notice",
     [] {
         Peer taro = Join(Taro, Taro + ",");
         Peer anonymous = Connect();
         anonymous->send("MSG hello");
         EXPECT_TRUE(taro->waitFor("SEND : hello"));
         taro->clearReceived();
         anonymous->close();
         // A missing notice cannot be waited for, so hanako's login and close follow as markers:
         // an OUT for the anonymous close would stand before them and break the equality below.
         Peer hanako = Join("hanako", Taro + ",hanako,");
         hanako->close();
         ASSERT_TRUE(taro->waitFor("IN " + Taro + ",hanako,OUT " + Taro + ","));
         taro->send("MSG after");
         ASSERT_TRUE(taro->waitFor("SEND " + Taro + ": after"));
         EXPECT_EQ(taro->received(),
                   "IN " + Taro + ",hanako,OUT " + Taro + ",SEND " + Taro + ": after");
     }},
    {"unknown_kinds_are_ignored",
     [] {
         Peer taro = Join(Taro, Taro + ",");
         taro->send("msg lower case");
         // One read is one message: the next goes once the server has read this one.
         ASSERT_TRUE(taro->waitTaken());
         taro->send("MSG after");
         EXPECT_TRUE(taro->waitFor("SEND " + Taro + ": after"));
         EXPECT_EQ(taro->received(), "SEND " + Taro + ": after");
     }},
};

class WireTest : public ::testing::TestWithParam<std::tuple<Server, int>> {
protected:
    void SetUp() override { servers.start(std::get<0>(GetParam())); }

    // Each test has a fresh fixture, so the lists the conversations expect start from no members.
    EitherServer servers;
};

TEST_P(WireTest, ClientsCannotTellTheServersApart)
{
    Conversations[std::get<1>(GetParam())].run();
}

// Two servers by six conversations give twelve tests; a new table entry is picked up through
// std::size.
INSTANTIATE_TEST_SUITE_P(BothServers, WireTest,
                         ::testing::Combine(::testing::Values(Server::Window, Server::Console),
                                            ::testing::Range(0, int(std::size(Conversations)))),
                         [](const ::testing::TestParamInfo<WireTest::ParamType>& param) {
                             // GoogleTest takes only letters, digits and underscores here, so
                             // conversation names must keep to them and be unique.
                             return std::string(std::get<0>(param.param) == Server::Window
                                                    ? "KivoServ_"
                                                    : "kivoservd_") +
                                    Conversations[std::get<1>(param.param)].name;
                         });

} // namespace
