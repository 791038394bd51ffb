#include "ClientHarness.h"
#include "Controls.h"
#include "ModalMessage.h"
#include "Printers.h"
#include "ServerProcess.h"
#include "Waits.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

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
    ASSERT_TRUE(server.waitForLine(QStringLiteral("花子さんがログインしました。")));
    taro.Type(QStringLiteral("聞こえますか"));
    auto* pane = Find<QPlainTextEdit>(hanako.window, "memMessage");
    ASSERT_TRUE(WaitUntil([&] { return !pane->toPlainText().isEmpty(); }));

    ::kill(pid_t(server.process.processId()), SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return !taro.window.isVisible() && !hanako.window.isVisible(); }));
    EXPECT_EQ(boxes, (QStringList{QStringLiteral("サーバーとの接続が切れました。"),
                                  QStringLiteral("サーバーとの接続が切れました。")}));
    EXPECT_EQ(pane->toPlainText(), QStringLiteral("太郎: 聞こえますか")) << "the chat stays";
}

} // namespace
