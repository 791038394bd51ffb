#include "Printers.h"
#include "ServerProcess.h"
#include "WirePeer.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

// Runs in a network namespace of its own: the console server listens on port 8139.
namespace {

QStringList Fields(const QString& line)
{
    return line.split(QLatin1Char('\t'));
}

TEST(ConsoleServer, LogsLoginAndLogoutWithTimeStampsAndThePresentUsers)
{
    ServerProcess server;
    ASSERT_TRUE(server.WaitForLine(QStringLiteral("コネクション開始")));
    WirePeer taro(8139);
    taro.send("CONNECT " + Sjis(QStringLiteral("太郎")));
    ASSERT_TRUE(taro.waitFor("IN "));
    WirePeer hanako(8139);
    hanako.send("CONNECT hanako");
    ASSERT_TRUE(taro.waitFor("IN " + Sjis(QStringLiteral("太郎")) + ",hanako,"));
    taro.send("MSG hi");
    ASSERT_TRUE(hanako.waitFor("SEND " + Sjis(QStringLiteral("太郎")) + ": hi"));
    hanako.close();
    ASSERT_TRUE(server.WaitForLine(QStringLiteral("hanakoさんがログアウトしました。")));

    const QStringList lines = server.Lines();
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    const QList<QStringList> expected{
        {QStringLiteral("コネクション開始"), QString()},
        {QStringLiteral("太郎さんがログインしました。"), QStringLiteral("太郎")},
        {QStringLiteral("hanakoさんがログインしました。"), QStringLiteral("太郎, hanako")},
        {QStringLiteral("hanakoさんがログアウトしました。"), QStringLiteral("太郎")}};
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList fields = Fields(lines[i]);
        ASSERT_EQ(fields.size(), 3) << lines[i].toStdString();
        EXPECT_TRUE(fields[0].contains(QRegularExpression(QStringLiteral("\\d+:\\d\\d:\\d\\d"))))
            << fields[0].toStdString();
        EXPECT_EQ(fields[1], expected[i][0]);
        EXPECT_EQ(fields[2], expected[i][1]);
    }
}

TEST(ConsoleServer, TerminationClosesEveryConnectionAndExitsCleanly)
{
    ServerProcess server;
    ASSERT_TRUE(server.WaitForLine(QStringLiteral("コネクション開始")));
    WirePeer taro(8139);
    taro.send("CONNECT taro");
    ASSERT_TRUE(taro.waitFor("IN taro,"));
    server.Terminate();
    EXPECT_TRUE(taro.waitClosed());
    ASSERT_TRUE(server.WaitFinished());
    EXPECT_EQ(server.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process.exitCode(), 0);
    EXPECT_FALSE(server.Lines().join(QString()).contains(QStringLiteral("ログアウト")));
}

TEST(ConsoleServer, InterruptEndsItToo)
{
    ServerProcess server;
    ASSERT_TRUE(server.WaitForLine(QStringLiteral("コネクション開始")));
    ::kill(pid_t(server.process.processId()), SIGINT);
    ASSERT_TRUE(server.WaitFinished());
    EXPECT_EQ(server.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process.exitCode(), 0);
}

TEST(ConsoleServer, ATakenPortIsOneLineOnStandardErrorAndStatusOne)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 8139));
    ServerProcess server;
    ASSERT_TRUE(server.WaitFinished());
    EXPECT_EQ(server.process.exitCode(), 1);
    EXPECT_EQ(server.process.readAllStandardError(),
              QByteArray("kivoservd: cannot listen on port 8139: Address already in use\n"));
    EXPECT_TRUE(server.Lines().isEmpty());
}

TEST(ConsoleServer, TakesOnlyHelpAndVersion)
{
    struct Case {
        QString argument;
        int exitCode;
        QString stdoutStart;
    };
    for (const Case& c : {Case{"--help", 0, "Usage: kivoservd"},
                          Case{"--version", 0, "kivoservd 1.00"}, Case{"--port=1", 2, ""}}) {
        ServerProcess server({c.argument});
        ASSERT_TRUE(server.WaitFinished()) << c.argument.toStdString();
        EXPECT_EQ(server.process.exitCode(), c.exitCode) << c.argument.toStdString();
        const QString output = server.Lines().join(QLatin1Char('\n'));
        if (c.stdoutStart.isEmpty())
            EXPECT_TRUE(output.isEmpty()) << c.argument.toStdString();
        else
            EXPECT_TRUE(output.startsWith(c.stdoutStart)) << c.argument.toStdString();
    }
}

} // namespace
