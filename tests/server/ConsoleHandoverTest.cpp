#include "Printers.h"
#include "ServerProcess.h"
#include "ServiceManager.h"
#include "Waits.h"
#include "WirePeer.h"

#include <QSet>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// Runs in a network namespace of its own: the console server listens on port 8139.
namespace {

// The unit's FileDescriptorStoreMax=: the table, the listener and the record.
constexpr int StoreMax = 102;

const QString HandedOver =
    QStringLiteral("サーバー停止（5件の接続を次のプロセスに引き継ぎました）");
const QString Resumed = QStringLiteral("コネクション再開（5件の接続を引き継ぎました）");

int Count(const QStringList& lines, const QString& event)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString& line) {
        return line.section('\t', 1, 1) == event;
    }));
}

// A user who types a line every 0.3 s, and notices a connection that ends or fails.
struct Typist {
    explicit Typist(const QByteArray& own)
        : name(own)
        , peer(std::make_unique<WirePeer>(8139))
    {
        QObject::connect(&peer->socket(), &QTcpSocket::errorOccurred, [this] { ++failures; });
        QObject::connect(&peer->socket(), &QTcpSocket::disconnected, [this] { ++failures; });
        timer.setInterval(300);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const QByteArray line = "line-" + name + "-" + QByteArray::number(sent.size());
            peer->send("MSG " + line);
            sent.append(name + ": " + line);
        });
    }

    // What this user was shown of chat, one entry per message; a merged or cut one shows.
    QList<QByteArray> shown() const
    {
        QList<QByteArray> messages;
        QByteArray rest = peer->received();
        while (rest.startsWith("SEND ")) {
            const qsizetype next = rest.indexOf("SEND ", 5);
            messages.append(rest.mid(5, next < 0 ? -1 : next - 5));
            rest = next < 0 ? QByteArray() : rest.mid(next);
        }
        if (!rest.isEmpty())
            messages.append("unexpected: " + rest);
        return messages;
    }

    QByteArray name;
    int failures = 0; // counted into until the peer is gone
    std::unique_ptr<WirePeer> peer;
    QTimer timer;
    QList<QByteArray> sent;
};

qsizetype SentByAll(const std::vector<std::unique_ptr<Typist>>& typists)
{
    qsizetype sent = 0;
    for (const auto& typist : typists)
        sent += typist->sent.size();
    return sent;
}

// Five users chat as people type while the server is replaced twice: nobody notices.
TEST(ConsoleHandover, ARestartUnderChatDropsNobodyAndLosesNoLine)
{
    ServiceManager manager(ServerProcess::program(), StoreMax);
    ASSERT_TRUE(manager.start());
    ASSERT_TRUE(manager.waitReady());
    std::vector<std::unique_ptr<Typist>> typists;
    QByteArray members;
    for (const char* name : {"p1", "p2", "p3", "p4", "p5"}) {
        typists.push_back(std::make_unique<Typist>(name));
        members += QByteArray(name) + ",";
        ASSERT_TRUE(typists.back()->peer->logIn(name, members)) << name;
    }
    for (const auto& typist : typists)
        ASSERT_TRUE(typist->peer->waitFor(members)) << typist->name.constData();
    for (size_t i = 0; i < typists.size(); ++i) {
        typists[i]->peer->clearReceived();
        QTimer::singleShot(int(i) * 60, &typists[i]->timer, qOverload<>(&QTimer::start));
    }

    for (int restart = 1; restart <= 2; ++restart) {
        ASSERT_TRUE(WaitUntil([&] { return SentByAll(typists) >= restart * 20; }, 20000));
        ASSERT_TRUE(manager.restart()) << restart;
        EXPECT_EQ(manager.exitStatus(), 0);
        ASSERT_TRUE(manager.waitReady()) << restart;
    }
    ASSERT_TRUE(WaitUntil([&] { return SentByAll(typists) >= 60; }, 20000));
    for (const auto& typist : typists)
        typist->timer.stop();

    QSet<QByteArray> everything;
    for (const auto& typist : typists)
        for (const QByteArray& line : typist->sent)
            everything.insert(line);
    for (const auto& typist : typists) {
        EXPECT_TRUE(WaitUntil([&] { return typist->shown().size() >= everything.size(); }, 10000))
            << typist->name.constData();
        const QList<QByteArray> shown = typist->shown();
        EXPECT_EQ(QSet<QByteArray>(shown.begin(), shown.end()), everything)
            << typist->name.constData();
        EXPECT_EQ(shown.size(), everything.size()) << typist->name.constData();
        EXPECT_EQ(typist->failures, 0) << typist->name.constData();
    }

    // The member list and the log go on where they were.
    WirePeer late(8139);
    ASSERT_TRUE(late.logIn("late", members + "late,"));
    EXPECT_TRUE(
        WaitUntil([&] { return manager.status() == "6 人が接続中: p1, p2, p3, p4, p5, late"; }));
    EXPECT_TRUE(PollUntil([&] {
        return Count(manager.logLines(), QStringLiteral("lateさんがログインしました。")) == 1;
    }));
    const QStringList lines = manager.logLines();
    EXPECT_EQ(Count(lines, QStringLiteral("コネクション開始")), 1);
    EXPECT_EQ(Count(lines, HandedOver), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(Count(lines, Resumed), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("ログアウト")).size(), 0);

    // A stop empties the store: everyone's connection ends, as before there was one.
    ASSERT_TRUE(manager.stop());
    for (const auto& typist : typists)
        EXPECT_TRUE(typist->peer->waitClosed()) << typist->name.constData();
    EXPECT_TRUE(late.waitClosed());
}

TEST(ConsoleHandover, WithoutAStoreTerminationClosesEveryConnectionAndSaysSo)
{
    ServiceManager manager(ServerProcess::program(), 0);
    ASSERT_TRUE(manager.start());
    ASSERT_TRUE(manager.waitReady());
    WirePeer taro(8139);
    ASSERT_TRUE(taro.logIn("taro", "taro,"));
    ASSERT_TRUE(manager.terminate());
    EXPECT_TRUE(taro.waitClosed());
    EXPECT_TRUE(manager.storedNames().isEmpty());
    EXPECT_EQ(manager.logLines().last().section('\t', 1, 1),
              QStringLiteral("サーバー停止（1件の接続を閉じました）"));
}

// A record the successor cannot read, as from another version, closes those connections as a
// stop would; the server starts afresh on the same listener.
TEST(ConsoleHandover, AnUnreadableRecordClosesThoseConnectionsAndTheServerStartsAfresh)
{
    ServiceManager manager(ServerProcess::program(), StoreMax);
    ASSERT_TRUE(manager.start());
    ASSERT_TRUE(manager.waitReady());
    WirePeer taro(8139);
    ASSERT_TRUE(taro.logIn("taro", "taro,"));
    ASSERT_TRUE(manager.terminate());
    EXPECT_EQ(manager.storedNames(), QStringList({QStringLiteral("c1"), QStringLiteral("listener"),
                                                  QStringLiteral("table")}));
    const int other = ::memfd_create("table", MFD_CLOEXEC);
    ASSERT_EQ(::write(other, "KIVOHAND\0\0\0\x02garbage", 19), 19);
    manager.replaceStored("table", other);
    ASSERT_TRUE(manager.start());
    ASSERT_TRUE(manager.waitReady());
    EXPECT_TRUE(taro.waitClosed());
    EXPECT_TRUE(manager.storedNames().isEmpty());
    // The log is written by a thread of its own: the line may come after READY=1.
    EXPECT_TRUE(PollUntil([&] {
        return !manager.logLines()
                    .filter(QStringLiteral(
                        "引き継いだ状態を読めないため、1件の接続を閉じて新しく開始しました"))
                    .isEmpty();
    })) << manager.logLines().join('\n').toStdString();
    WirePeer hanako(8139);
    EXPECT_TRUE(hanako.logIn("hanako", "hanako,"));
}

TEST(ConsoleHandover, HangupWritesWhoIsThereAndTheServerGoesOn)
{
    ServiceManager manager(ServerProcess::program(), StoreMax);
    ASSERT_TRUE(manager.start());
    ASSERT_TRUE(manager.waitReady());
    WirePeer taro(8139);
    ASSERT_TRUE(taro.logIn(Sjis(QStringLiteral("太郎")), Sjis(QStringLiteral("太郎")) + ","));
    EXPECT_TRUE(WaitUntil([&] { return manager.status() == "1 人が接続中: 太郎"; }));
    ::kill(manager.pid(), SIGHUP);
    EXPECT_TRUE(PollUntil([&] {
        return !manager.logLines().filter(QStringLiteral("\t接続中のユーザー 1人\t太郎")).isEmpty();
    }));
    taro.send("MSG still");
    EXPECT_TRUE(taro.waitFor("SEND " + Sjis(QStringLiteral("太郎")) + ": still"));
    EXPECT_TRUE(manager.isRunning());
}

} // namespace
