#include "ClientHarness.h"
#include "Controls.h"
#include "ModalMessage.h"
#include "Printers.h"
#include "ServerProcess.h"
#include "Waits.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <initializer_list>
#include <memory>

// Runs in a network namespace of its own: the programs use port 8139.
namespace {

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModalMessage::setInterceptor(
            [this](ModalMessage::Kind, const QString& text, QWidget*) { boxes.append(text); });
    }
    void TearDown() override { ModalMessage::setInterceptor(nullptr); }

    // One read is one message: a list or a line that reaches a client before it has read the
    // list before would join that list, so each login and each line waits until every window
    // shows everyone.
    static bool WaitEveryoneListed(std::initializer_list<Client*> clients)
    {
        return WaitUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [&](Client* client) {
                return Lines(client->window, "memMember").size() == qsizetype(clients.size());
            });
        });
    }

    QTemporaryDir folder;
    UserSettings settings{folder.path(), folder.filePath(QStringLiteral("config"))};
    QStringList boxes;
};

TEST_F(FaultTest, ServerKilledMidChatEndsEveryClientWithItsMessage)
{
    ServerProcess server;
    ASSERT_TRUE(server.waitForLine(QStringLiteral("コネクション開始")));
    Client taro(QStringLiteral("127.0.0.1"), QStringLiteral("太郎"), settings);
    ASSERT_TRUE(WaitEveryoneListed({&taro}));
    Client hanako(QStringLiteral("127.0.0.1"), QStringLiteral("花子"), settings);
    ASSERT_TRUE(WaitEveryoneListed({&taro, &hanako}));
    taro.Type(QStringLiteral("聞こえますか"));
    auto* pane = Find<QPlainTextEdit>(hanako.window, "memMessage");
    ASSERT_TRUE(WaitUntil([&] { return !pane->toPlainText().isEmpty(); }));

    ::kill(pid_t(server.process.processId()), SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return !taro.window.isVisible() && !hanako.window.isVisible(); }));
    EXPECT_EQ(boxes, (QStringList{QStringLiteral("サーバーとの接続が切れました。"),
                                  QStringLiteral("サーバーとの接続が切れました。")}));
    EXPECT_EQ(pane->toPlainText(), QStringLiteral("太郎: 聞こえますか")) << "the chat stays";
}

// With 自動再接続 checked, a console server stopped and started again, as a package upgrade
// or a reboot does, leaves both windows as they were; they log in again and chat on.
TEST_F(FaultTest, ServerRestartedMidChatKeepsReconnectingClientsChatting)
{
    auto server = std::make_unique<ServerProcess>();
    ASSERT_TRUE(server->waitForLine(QStringLiteral("コネクション開始")));
    Client taro(QStringLiteral("127.0.0.1"), QStringLiteral("太郎"), settings);
    ASSERT_TRUE(WaitEveryoneListed({&taro}));
    Client hanako(QStringLiteral("127.0.0.1"), QStringLiteral("花子"), settings);
    // Their first attempts come apart, so that each has read its list before the other's.
    int firstWaitMs = 100;
    for (Client* client : {&taro, &hanako}) {
        Find<QAction>(client->window, "mnuKivoAutoReconnect")->trigger();
        client->window.client().setReconnectSchedule(
            {std::chrono::milliseconds(firstWaitMs), std::chrono::milliseconds(1000)});
        firstWaitMs += 400;
    }
    ASSERT_TRUE(WaitEveryoneListed({&taro, &hanako}));
    taro.Type(QStringLiteral("再起動の前"));
    auto* pane = Find<QPlainTextEdit>(hanako.window, "memMessage");
    ASSERT_TRUE(WaitUntil([&] { return !pane->toPlainText().isEmpty(); }));

    server->terminate();
    ASSERT_TRUE(server->waitFinished());
    ASSERT_TRUE(WaitUntil([&] {
        return taro.window.client().state() == ChatClient::State::Reconnecting &&
               hanako.window.client().state() == ChatClient::State::Reconnecting;
    }));
    server = std::make_unique<ServerProcess>();
    ASSERT_TRUE(server->waitForLine(QStringLiteral("花子さんがログインしました。"), 15000));
    ASSERT_TRUE(server->waitForLine(QStringLiteral("太郎さんがログインしました。"), 15000));
    ASSERT_TRUE(WaitUntil([&] {
        return taro.window.client().isConnected() && hanako.window.client().isConnected();
    }));
    ASSERT_TRUE(WaitEveryoneListed({&taro, &hanako}));
    taro.Type(QStringLiteral("再起動の後"));
    EXPECT_TRUE(WaitUntil([&] {
        return pane->toPlainText() == QStringLiteral("太郎: 再起動の前\n太郎: 再起動の後");
    })) << pane->toPlainText().toStdString();
    EXPECT_TRUE(taro.window.isVisible() && hanako.window.isVisible());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
}

// Loopback is the whole network of the test's namespace: taken down, the link is dead, with
// no close and no reset, as when a Wi-Fi drops or a cable is pulled.
bool SetLoopback(const char* state)
{
    return QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                                    QStringLiteral("lo"), QLatin1String(state)}) ==
           0;
}

// With 自動再接続 checked, keepalive finds a link that went dead, the window says so and keeps
// its chat, and once the link is back it logs in again.
TEST_F(FaultTest, ALinkThatWentDeadIsFoundAndTheClientComesBack)
{
    ServerProcess server;
    ASSERT_TRUE(server.waitForLine(QStringLiteral("コネクション開始")));
    Client taro(QStringLiteral("127.0.0.1"), QStringLiteral("太郎"), settings);
    taro.window.client().setKeepAlive({1, 1, 1});
    taro.window.client().setReconnectSchedule(
        {std::chrono::milliseconds(200), std::chrono::milliseconds(400)});
    ASSERT_TRUE(server.waitForLine(QStringLiteral("太郎さんがログインしました。")));
    // Checked while connected: the probes start on the connection there is.
    Find<QAction>(taro.window, "mnuKivoAutoReconnect")->trigger();
    ASSERT_TRUE(WaitEveryoneListed({&taro}));
    taro.Type(QStringLiteral("切れる前"));
    auto* pane = Find<QPlainTextEdit>(taro.window, "memMessage");
    ASSERT_TRUE(WaitUntil([&] { return !pane->toPlainText().isEmpty(); }));

    ASSERT_TRUE(SetLoopback("down"));
    const bool found = WaitUntil(
        [&] { return taro.window.client().state() == ChatClient::State::Reconnecting; }, 15000);
    ASSERT_TRUE(SetLoopback("up"));
    ASSERT_TRUE(found) << "keepalive did not find the dead link";
    EXPECT_TRUE(Find<QLabel>(taro.window, "StatusBar1Text")
                    ->text()
                    .startsWith(QStringLiteral("再接続中…")));
    // Connected again once the server's list came: the server may still list the dead
    // connection beside the new one until its own probes give up on it.
    ASSERT_TRUE(WaitUntil([&] { return taro.window.client().isConnected(); }, 15000));
    taro.Type(QStringLiteral("戻った後"));
    EXPECT_TRUE(WaitUntil([&] {
        return pane->toPlainText() == QStringLiteral("太郎: 切れる前\n太郎: 戻った後");
    })) << pane->toPlainText().toStdString();
    EXPECT_TRUE(taro.window.isVisible());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
}

} // namespace
