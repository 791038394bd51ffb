#include "Kivoerv.h"
#include "ModalMessage.h"
#include "Printers.h"
#include "RawPeer.h"
#include "WirePeer.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// Runs in a network namespace of its own: the window always listens on port 8139.
namespace {

struct Box {
    ModalMessage::Kind kind;
    QString text;
};

class ServerWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModalMessage::setInterceptor([this](ModalMessage::Kind kind, const QString& text) {
            boxes.append({kind, text});
        });
        window.show();
    }
    void TearDown() override { ModalMessage::setInterceptor(nullptr); }

    template <typename T> T* Find(const char* name)
    {
        T* child = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QStringList Lines(const char* memo)
    {
        const QString text = Find<QPlainTextEdit>(memo)->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    TfrmServer window;
    QList<Box> boxes;
};

TEST_F(ServerWindowTest, IsLaidOutAsDeclared)
{
    EXPECT_EQ(window.objectName(), QStringLiteral("frmServer"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("メッセンジャーサーバー"));
    EXPECT_EQ(window.size(), QSize(458, 263));
    EXPECT_EQ(window.pos(), QPoint(205, 109));
    EXPECT_EQ(window.font().pixelSize(), 12);
    EXPECT_EQ(window.font().families().value(0), QStringLiteral("ＭＳ Ｐゴシック"));

    struct Control {
        const char* name;
        QRect geometry;
    };
    for (const Control& control :
         {Control{"btnOpen", {8, 8, 75, 25}}, Control{"btnClose", {88, 8, 75, 25}},
          Control{"memDateTime", {8, 40, 113, 217}}, Control{"memUserStatus", {128, 40, 193, 217}},
          Control{"memUserID", {328, 40, 121, 217}}}) {
        EXPECT_EQ(Find<QWidget>(control.name)->geometry(), control.geometry) << control.name;
    }
    EXPECT_EQ(Find<QPushButton>("btnOpen")->text(), QStringLiteral("開始"));
    EXPECT_EQ(Find<QPushButton>("btnClose")->text(), QStringLiteral("終了"));
    EXPECT_TRUE(Find<QPushButton>("btnOpen")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnClose")->isEnabled());
    for (const char* memo : {"memDateTime", "memUserStatus", "memUserID"}) {
        auto* edit = Find<QPlainTextEdit>(memo);
        EXPECT_FALSE(edit->isReadOnly()) << memo;
        EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth) << memo;
        EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << memo;
        EXPECT_TRUE(edit->toPlainText().isEmpty()) << memo;
    }

    const QStringList controls{"btnOpen", "btnClose", "memUserStatus", "memDateTime", "memUserID"};
    QStringList order;
    QWidget* widget = Find<QPushButton>("btnOpen");
    for (; order.size() < controls.size(); widget = widget->nextInFocusChain()) {
        if (controls.contains(widget->objectName()))
            order.append(widget->objectName());
    }
    EXPECT_EQ(order, controls);

    window.resize(800, 600);
    EXPECT_EQ(Find<QWidget>("memUserID")->geometry(), QRect(328, 40, 121, 217));
}

TEST_F(ServerWindowTest, StartListensOnTheChatPortAndLogsOneLine)
{
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    EXPECT_EQ(Lines("memUserStatus"), QStringList{QStringLiteral("コネクション開始")});
    EXPECT_EQ(Lines("memDateTime").size(), 1);
    EXPECT_FALSE(Find<QPushButton>("btnOpen")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btnClose")->isEnabled());
    EXPECT_EQ(window.core().port(), 8139);

    WirePeer taro(8139);
    taro.send("CONNECT " + Sjis(QStringLiteral("太郎")));
    ASSERT_TRUE(taro.waitFor("IN " + Sjis(QStringLiteral("太郎")) + ","));
    EXPECT_EQ(Lines("memUserID"), QStringList{QStringLiteral("太郎")});
    EXPECT_EQ(Lines("memUserStatus").back(), QStringLiteral("太郎さんがログインしました。"));
    EXPECT_EQ(Lines("memDateTime").size(), 2);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(ServerWindowTest, StopClosesEveryConnectionWithoutLogoutLines)
{
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    WirePeer taro(8139);
    WirePeer hanako(8139);
    taro.send("CONNECT taro");
    ASSERT_TRUE(taro.waitFor("IN taro,"));
    hanako.send("CONNECT hanako");
    ASSERT_TRUE(taro.waitFor("IN taro,hanako,"));

    QTest::mouseClick(Find<QPushButton>("btnClose"), Qt::LeftButton);
    EXPECT_TRUE(taro.waitClosed());
    EXPECT_TRUE(hanako.waitClosed());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(Lines("memUserStatus").size(), 3);
    EXPECT_FALSE(Lines("memUserStatus").join(QString()).contains(QStringLiteral("ログアウト")));
}

TEST_F(ServerWindowTest, ATakenPortShowsTheSocketErrorAndStartCanBePressedAgain)
{
    auto* occupant = new QTcpServer;
    ASSERT_TRUE(occupant->listen(QHostAddress::AnyIPv4, 8139));
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].kind, ModalMessage::Kind::Error);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Windows ソケットエラー： ")));
    EXPECT_TRUE(boxes[0].text.endsWith(QStringLiteral("(98) [API 'bind'].")))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(Lines("memUserStatus").isEmpty());
    EXPECT_TRUE(Find<QPushButton>("btnOpen")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnClose")->isEnabled());

    delete occupant;
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_TRUE(window.core().isListening());
}

TEST_F(ServerWindowTest, AConnectionErrorShowsTheClientErrorThenTheSocketError)
{
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    WirePeer taro(8139);
    taro.send("CONNECT taro");
    ASSERT_TRUE(taro.waitFor("IN taro,"));
    RawPeer vanishing(8139);
    vanishing.send("CONNECT gone");
    ASSERT_TRUE(taro.waitFor("IN taro,gone,"));
    vanishing.reset();

    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.size() == 2; }));
    EXPECT_EQ(boxes[0].kind, ModalMessage::Kind::Message);
    EXPECT_EQ(boxes[0].text, QStringLiteral("サーバー　クライアントエラー"));
    EXPECT_EQ(boxes[1].kind, ModalMessage::Kind::Error);
    EXPECT_TRUE(boxes[1].text.endsWith(QStringLiteral("(104) [API 'recv'].")));
    EXPECT_EQ(Lines("memUserID"), QStringList{QStringLiteral("taro")});
    EXPECT_EQ(Lines("memUserStatus").back(), QStringLiteral("goneさんがログアウトしました。"));
}

TEST_F(ServerWindowTest, ErrorsDuringAnOpenBoxWaitTheirTurnInsteadOfNesting)
{
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<RawPeer>(8139));
        peers.back()->send("CONNECT p" + QByteArray::number(i));
    }
    WirePeer watcher(8139);
    ASSERT_TRUE(watcher.waitFor("p0,p1,p2,"));

    // Each box runs an event loop, as a real one does while it waits for OK.
    int depth = 0;
    int deepest = 0;
    ModalMessage::setInterceptor([&](ModalMessage::Kind kind, const QString& text) {
        boxes.append({kind, text});
        deepest = std::max(deepest, ++depth);
        QTest::qWait(100);
        --depth;
    });
    for (auto& peer : peers)
        peer->reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.size() == 6; }));
    EXPECT_EQ(deepest, 1);
    for (int i = 0; i < 6; i += 2) {
        EXPECT_EQ(boxes[i].text, QStringLiteral("サーバー　クライアントエラー"));
        EXPECT_EQ(boxes[i + 1].kind, ModalMessage::Kind::Error);
    }
}

} // namespace
