#include "ClientHarness.h"
#include "Controls.h"
#include "ModalMessage.h"
#include "Printers.h"
#include "ServerProcess.h"
#include "Waits.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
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

    QTemporaryDir folder;
    UserSettings settings{folder.path(), folder.filePath(QStringLiteral("config"))};
    QStringList boxes;
};

TEST_F(FaultTest, ServerKilledMidChatEndsEveryClientWithItsMessage)
{
    ServerProcess server;
    ASSERT_TRUE(server.waitForLine(QStringLiteral("コネクション開始")));
    Client taro(QStringLiteral("127.0.0.1"), QStringLiteral("太郎"), settings);
    Client hanako(QStringLiteral("127.0.0.1"), QStringLiteral("花子"), settings);
    // Either may log in first; a line typed before its own login is dropped.
    ASSERT_TRUE(server.waitForLine(QStringLiteral("花子さんがログインしました。")));
    ASSERT_TRUE(server.waitForLine(QStringLiteral("太郎さんがログインしました。")));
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
    Client hanako(QStringLiteral("127.0.0.1"), QStringLiteral("花子"), settings);
    for (Client* client : {&taro, &hanako}) {
        Find<QAction>(client->window, "mnuKivoAutoReconnect")->trigger();
        client->window.client().setReconnectSchedule(
            {std::chrono::milliseconds(100), std::chrono::milliseconds(400)});
    }
    ASSERT_TRUE(server->waitForLine(QStringLiteral("花子さんがログインしました。")));
    ASSERT_TRUE(server->waitForLine(QStringLiteral("太郎さんがログインしました。")));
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
    taro.Type(QStringLiteral("再起動の後"));
    EXPECT_TRUE(WaitUntil([&] {
        return pane->toPlainText() == QStringLiteral("太郎: 再起動の前\n太郎: 再起動の後");
    })) << pane->toPlainText().toStdString();
    EXPECT_TRUE(taro.window.isVisible() && hanako.window.isVisible());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
}

} // namespace
