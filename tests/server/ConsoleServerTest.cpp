#include "ControlName.h"
#include "LimitedServer.h"
#include "Printers.h"
#include "SegmentingRelay.h"
#include "ServerProcess.h"
#include "Waits.h"
#include "WirePeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Runs in a network namespace of its own: the console server listens on port 8139.
namespace {

// Empty parts are kept, so an event with no users present still has its third field.
QStringList Fields(const QString& line)
{
    return line.split(QLatin1Char('\t'));
}

// A named pipe for the server's standard output, whose reader reads only when told to.
class OutputPipe {
public:
    OutputPipe()
        : m_path(m_dir.filePath(QStringLiteral("stdout")))
    {
        // O_NONBLOCK lets the reading end open at once although no writer exists yet, and later
        // lets a read return when the pipe is empty. The reader has to be there before the server
        // starts, since opening a named pipe for writing normally waits for one.
        if (::mkfifo(m_path.toLocal8Bit().constData(), 0600) == 0)
            m_fd = ::open(m_path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~OutputPipe()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // The whole lines read so far, after taking what is waiting in the pipe now.
    QStringList readLines()
    {
        char chunk[65536];
        ssize_t count = 0;
        while ((count = ::read(m_fd, chunk, sizeof chunk)) > 0)
            m_read.append(chunk, count);
        const QString text = QString::fromUtf8(m_read.left(m_read.lastIndexOf('\n')));
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    bool waitForLine(const QString& text, int timeoutMs = 20000)
    {
        // The pipe tells this process no event.
        return PollUntil([&] { return !readLines().filter(text).isEmpty(); }, timeoutMs);
    }

private:
    // Declared before m_path, whose value is built from it.
    QTemporaryDir m_dir;
    QString m_path;
    // Stays -1 when the pipe could not be made or opened; tests ask isOpen before using it.
    int m_fd = -1;
    QByteArray m_read;
};

const QString LoginSuffix = QStringLiteral("さんがログインしました。");
// The tests run with no system bus, so the server says once, right after it starts, that it
// is not announced on the LAN.
const QString NotAnnouncedLine =
    QStringLiteral("LAN には公開していません（D-Bus のシステムバスに接続できません）");
const QString LogoutSuffix = QStringLiteral("さんがログアウトしました。");
const QRegularExpression
    DroppedLine(QStringLiteral("ログを書き出せなかったため、(\\d+)行を捨てました。"));

// A long line that reaches the server in LAN-sized segments is relayed once and whole.
TEST(ConsoleServer, RelaysALineCutIntoSegmentsWhole)
{
    ServerProcess server;
    ASSERT_TRUE(server.waitForLine(QStringLiteral("コネクション開始")));
    WirePeer hanako(8139);
    ASSERT_TRUE(hanako.logIn("hanako", "hanako,"));
    // Only taro goes through the relay, so it is his long line that reaches the server in pieces;
    // hanako is connected directly.
    SegmentingRelay relay(8139);
    WirePeer taro(relay.port());
    ASSERT_TRUE(taro.logIn("taro", "hanako,taro,"));
    const QByteArray line = Sjis(QString(30000, QChar(u'表')));
    hanako.clearReceived();
    taro.send("MSG " + line);
    ASSERT_TRUE(taro.waitFor("SEND taro: " + line));
    // A marker behind the long line. TCP keeps the order, so once hanako has the marker, whatever
    // came of the long line is there too, and the comparison below would show a repeated, split or
    // missing part.
    taro.send("MSG short");
    ASSERT_TRUE(hanako.waitFor("SEND taro: short"));
    EXPECT_EQ(hanako.received(), "SEND taro: " + line + "SEND taro: short");
}

TEST(ConsoleServer, LogsLoginAndLogoutWithTimeStampsAndThePresentUsers)
{
    ServerProcess server;
    ASSERT_TRUE(server.waitForLine(QStringLiteral("コネクション開始")));
    WirePeer taro(8139);
    ASSERT_TRUE(taro.logIn(Sjis(QStringLiteral("太郎")), Sjis(QStringLiteral("太郎")) + ","));
    WirePeer hanako(8139);
    ASSERT_TRUE(hanako.logIn("hanako", Sjis(QStringLiteral("太郎")) + ",hanako,"));
    taro.send("MSG hi");
    ASSERT_TRUE(hanako.waitFor("SEND " + Sjis(QStringLiteral("太郎")) + ": hi"));
    hanako.close();
    ASSERT_TRUE(server.waitForLine(QStringLiteral("hanakoさんがログアウトしました。")));

    const QStringList lines = server.lines();
    ASSERT_EQ(lines.size(), 5) << lines.join(QLatin1Char('\n')).toStdString();
    const QList<QStringList> expected{
        {QStringLiteral("コネクション開始"), QString()},
        {NotAnnouncedLine, QString()},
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

TEST(ConsoleServer, ControlCharactersInANameAreShownVisiblyOnOneLine)
{
    ServerProcess server;
    ASSERT_TRUE(server.waitForLine(QStringLiteral("コネクション開始")));
    WirePeer peer(8139);
    ASSERT_TRUE(peer.logIn(ControlName(), ControlName() + ","));
    peer.close();
    ASSERT_TRUE(server.waitForLine(LogoutSuffix));

    const QStringList lines = server.lines();
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(Fields(lines[2]).mid(1),
              QStringList({ControlNameShown() + LoginSuffix, ControlNameShown()}));
    EXPECT_EQ(Fields(lines[3]).mid(1), QStringList({ControlNameShown() + LogoutSuffix, QString()}));
}

// Every line of the log carries the users present, so ninety long names fill the pipe quickly.
// They all log in from one host, whose member lists would soon wait for its notice budget:
// the test server runs without one.
TEST(ConsoleServer, AnOutputNobodyReadsHoldsUpNothingAndItsDropsAreCounted)
{
    OutputPipe pipe;
    ASSERT_TRUE(pipe.isOpen());
    ServerLimits limits;
    limits.notices = {};
    const auto server = StartLimitedServer(
        limits, {}, 0, [&](QProcess& process) { process.setStandardOutputFile(pipe.path()); });
    ASSERT_TRUE(pipe.waitForLine(QStringLiteral("コネクション開始")));
    QStringList events{QStringLiteral("コネクション開始"), NotAnnouncedLine};

    // From here on nobody reads the pipe.
    std::vector<std::unique_ptr<WirePeer>> steady;
    for (int i = 0; i < 90; ++i) {
        const QByteArray name = "s" + QByteArray::number(i) + QByteArray(250, 'x');
        steady.push_back(std::make_unique<WirePeer>(8139));
        steady.back()->send("CONNECT " + name);
        ASSERT_TRUE(steady.back()->waitFor(name + ",")) << i;
        // A reader takes a long list only once it can have taken the one before whole.
        ASSERT_TRUE(steady.front()->waitFor(name + ",")) << i;
        events.append(QString::fromLatin1(name) + LoginSuffix);
    }
    WirePeer& watcher = *steady.front();
    // Lines are cut at 8 KiB: 200 of them pass the 1 MiB queue and the pipe.
    for (int i = 0; i < 100; ++i) {
        const QByteArray name = "c" + QByteArray::number(i);
        WirePeer cycling(8139);
        cycling.send("CONNECT " + name);
        ASSERT_TRUE(cycling.waitFor(name + ",")) << i;
        watcher.clearReceived();
        cycling.close();
        ASSERT_TRUE(watcher.waitFor("OUT ")) << i;
        events.append(QString::fromLatin1(name) + LoginSuffix);
        events.append(QString::fromLatin1(name) + LogoutSuffix);
    }
    steady.back()->clearReceived();
    steady[1]->send("MSG still here");
    ASSERT_TRUE(steady.back()->waitFor(": still here"));

    // Drained, the log holds whole lines in order, and what it lacks is counted.
    ASSERT_TRUE(pipe.waitForLine(QStringLiteral("行を捨てました。")));
    QStringList lines = pipe.readLines();
    qsizetype expected = 0;
    quint64 dropped = 0;
    for (const QString& line : lines) {
        const QStringList fields = Fields(line);
        ASSERT_EQ(fields.size(), 3) << line.left(80).toStdString();
        const QRegularExpressionMatch match = DroppedLine.match(fields[1]);
        if (match.hasMatch()) {
            dropped += match.captured(1).toULongLong();
            continue;
        }
        while (expected < events.size() && events[expected] != fields[1])
            ++expected;
        ASSERT_LT(expected, events.size()) << "out of order: " << fields[1].left(80).toStdString();
        ++expected;
    }
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(quint64(lines.size()) - quint64(lines.filter(DroppedLine).size()) + dropped,
              quint64(events.size()));
    EXPECT_TRUE(DroppedLine.match(lines.back()).hasMatch()) << lines.back().left(80).toStdString();

    WirePeer late(8139);
    late.send("CONNECT late");
    ASSERT_TRUE(pipe.waitForLine(QStringLiteral("late") + LoginSuffix));
    EXPECT_EQ(pipe.readLines().mid(lines.size()).size(), 1);
}

// As with "kivoservd | head -1": the reader goes away after the first line.
TEST(ConsoleServer, AReaderThatGoesAwayEndsTheLogNotTheServer)
{
    // Declared before the server, so it still exists while the server's process refers to it.
    QProcess head;
    // The output has to be connected before the server starts, hence the callback; head itself is
    // started afterwards.
    ServerProcess server({}, [&](QProcess& process) { process.setStandardOutputProcess(&head); });
    head.start(QStringLiteral("head"), {QStringLiteral("-1")});
    // With head gone the pipe has no reader. A write then fails, and by default the SIGPIPE signal
    // would end the writing process.
    ASSERT_TRUE(head.waitForFinished(10000));
    ASSERT_TRUE(head.readAllStandardOutput().contains("コネクション開始"));

    WirePeer taro(8139);
    ASSERT_TRUE(taro.logIn("taro", "taro,"));
    WirePeer hanako(8139);
    ASSERT_TRUE(hanako.logIn("hanako", "taro,hanako,"));
    taro.send("MSG hi");
    ASSERT_TRUE(hanako.waitFor("SEND taro: hi"));
    // The two logins above were events to log, so the server has met the broken pipe by now.
    EXPECT_EQ(server.process.state(), QProcess::Running);

    server.terminate();
    ASSERT_TRUE(server.waitFinished());
    EXPECT_EQ(server.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process.exitCode(), 0);
}

TEST(ConsoleServer, TerminationClosesEveryConnectionAndExitsCleanly)
{
    ServerProcess server;
    ASSERT_TRUE(server.waitForLine(QStringLiteral("コネクション開始")));
    WirePeer taro(8139);
    ASSERT_TRUE(taro.logIn("taro", "taro,"));
    server.terminate();
    // The client must see its connection closed by the server, not merely lose it unnoticed.
    EXPECT_TRUE(taro.waitClosed());
    ASSERT_TRUE(server.waitFinished());
    EXPECT_EQ(server.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process.exitCode(), 0);
    // Connections closed by the shutdown itself are not logged as users logging out.
    EXPECT_FALSE(server.lines().join(QString()).contains(QStringLiteral("ログアウト")));
}

TEST(ConsoleServer, InterruptEndsItToo)
{
    ServerProcess server;
    ASSERT_TRUE(server.waitForLine(QStringLiteral("コネクション開始")));
    ::kill(pid_t(server.process.processId()), SIGINT);
    ASSERT_TRUE(server.waitFinished());
    EXPECT_EQ(server.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process.exitCode(), 0);
}

TEST(ConsoleServer, ATakenPortIsOneLineOnStandardErrorAndStatusOne)
{
    QTcpServer occupant;
    // Holding the port on the loopback address is enough to make the server's listen fail.
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 8139));
    ServerProcess server;
    // No wait for the opening line here: the server ends by itself without writing it.
    ASSERT_TRUE(server.waitFinished());
    EXPECT_EQ(server.process.exitCode(), 1);
    EXPECT_EQ(server.process.readAllStandardError(),
              QByteArray("kivoservd: cannot listen on port 8139: Address already in use\n"));
    EXPECT_TRUE(server.lines().isEmpty());
}

// Under systemd standard error is the journal's stream, named by JOURNAL_STREAM: a fatal
// error then carries the journal's error priority "<3>". A JOURNAL_STREAM that names another
// file (inherited from a shell started by a unit) leaves the line plain.
TEST(ConsoleServer, AFatalErrorHasTheJournalsErrorPriorityOnlyWhenStandardErrorIsTheJournal)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 8139));
    QTemporaryDir dir;
    const QString errors = dir.filePath(QStringLiteral("stderr"));
    QFile file(errors);
    // Opening creates the file, so that its device and inode can be read before the server gets it
    // as standard error.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    struct stat status {};
    ASSERT_EQ(::fstat(file.handle(), &status), 0);
    // JOURNAL_STREAM holds the device and inode numbers in decimal with a colon between. The other
    // value has the same device and the next inode, so both numbers must be compared to tell them
    // apart.
    const QString stream = QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino);
    const QString other = QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino + 1);
    const QByteArray reason = "kivoservd: cannot listen on port 8139: Address already in use\n";
    for (const auto& [journal, expected] :
         {std::pair{stream, "<3>" + reason}, std::pair{other, reason}}) {
        // Standard error goes to the same path in both rounds. The file is emptied and not
        // replaced, so its inode stays the one named above and each round reads only its own
        // output.
        ServerProcess server({}, {QStringLiteral("JOURNAL_STREAM=") + journal}, 0,
                             [&](QProcess& process) { process.setStandardErrorFile(errors); });
        ASSERT_TRUE(server.waitFinished());
        EXPECT_EQ(server.process.exitCode(), 1);
        QFile written(errors);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), expected) << journal.toStdString();
    }
}

// glibc's converter modules sit beside libc, in gconv/.
QString ConverterDirectory()
{
    Dl_info info{};
    // Asks the dynamic linker which library holds iconv_open. On failure the path is empty, no
    // module is found under it, and the test that uses it is skipped.
    if (::dladdr(reinterpret_cast<void*>(&::iconv_open), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname))
        .dir()
        .filePath(QStringLiteral("gconv"));
}

TEST(ConsoleServer, NoCp932ConverterIsOneLineOnStandardErrorAndStatusOne)
{
    const QString converters = ConverterDirectory();
    if (!QFileInfo::exists(converters + QStringLiteral("/CP932.so")))
        GTEST_SKIP() << "no CP932 module in " << converters.toStdString();
    // An empty directory over the modules, in a mount namespace of its own; iconv then
    // knows only the charsets built into libc.
    QProcess server;
    // The shell gets the converter directory as $0 and the server's program as $1. Mapping to root
    // allows the mount without real root rights, and the mount is seen only inside the new
    // namespace. Because of exec the server takes the shell's place, so the exit code checked
    // below is the server's own.
    server.start(QStringLiteral("unshare"),
                 {QStringLiteral("--mount"), QStringLiteral("--map-root-user"),
                  QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("mount -t tmpfs tmpfs \"$0\" && exec \"$1\""), converters,
                  ServerProcess::program()});
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 1);
    // The missing converter is reported before anything is logged, so standard output stays empty.
    EXPECT_EQ(server.readAllStandardError(),
              QByteArray("kivoservd: iconv cannot convert from CP932 on this system\n"));
    EXPECT_TRUE(server.readAllStandardOutput().isEmpty());
}

TEST(ConsoleServer, TakesOnlyHelpAndVersion)
{
    struct Case {
        QString argument;
        int exitCode;
        QString stdoutStart;
    };
    // An unknown option ends with status 2 and nothing on standard output; help and version end
    // with 0. Only the start of the output is compared, so the text behind it may change.
    for (const Case& c : {Case{"--help", 0, "Usage: kivoservd"},
                          Case{"--version", 0, "kivoservd 1.00"}, Case{"--port=1", 2, ""}}) {
        ServerProcess server({c.argument});
        ASSERT_TRUE(server.waitFinished()) << c.argument.toStdString();
        EXPECT_EQ(server.process.exitCode(), c.exitCode) << c.argument.toStdString();
        const QString output = server.lines().join(QLatin1Char('\n'));
        if (c.stdoutStart.isEmpty())
            EXPECT_TRUE(output.isEmpty()) << c.argument.toStdString();
        else
            EXPECT_TRUE(output.startsWith(c.stdoutStart)) << c.argument.toStdString();
    }
}

// The locale's messages choose the language as setlocale() resolves them: LC_ALL before
// LC_MESSAGES before LANG, an empty one as unset; Japanese also needs a character set that
// holds it.
TEST(ConsoleServer, HelpSpeaksTheLanguageOfTheLocalesMessages)
{
    const std::string messages = std::setlocale(LC_MESSAGES, nullptr);
    const bool installed = std::setlocale(LC_MESSAGES, "ja_JP.UTF-8") != nullptr;
    std::setlocale(LC_MESSAGES, messages.c_str());
    if (!installed)
        GTEST_SKIP() << "the ja_JP.UTF-8 locale is not installed";
    struct Case {
        QString lcAll, lcMessages, lang;
        bool japanese;
    };
    for (const Case& c : {
             Case{"ja_JP.UTF-8", "", "", true},
             Case{"", "ja_JP.UTF-8", "en_US.UTF-8", true},
             Case{"", "", "ja_JP.UTF-8", true},
             Case{"", "ja_JP.UTF-8", "C.UTF-8", true},
             Case{"C.UTF-8", "", "ja_JP.UTF-8", false},
             Case{"en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", false},
             Case{"", "en_US.UTF-8", "ja_JP.UTF-8", false},
             Case{"", "", "", false},
             // Messages in Japanese, characters in ASCII: "?" for every character helps nobody.
             Case{"", "ja_JP.UTF-8", "C", false},
         }) {
        const std::string name =
            ("LC_ALL=" + c.lcAll + " LC_MESSAGES=" + c.lcMessages + " LANG=" + c.lang)
                .toStdString();
        ServerProcess server(
            {QStringLiteral("--help")},
            {"LC_ALL=" + c.lcAll, "LC_MESSAGES=" + c.lcMessages, "LC_CTYPE=", "LANG=" + c.lang}, 0);
        ASSERT_TRUE(server.waitFinished()) << name;
        EXPECT_EQ(server.process.exitCode(), 0) << name;
        const QStringList lines = server.lines();
        ASSERT_GE(lines.size(), 3) << name;
        if (c.japanese) {
            EXPECT_EQ(lines[0], QStringLiteral("使い方: kivoservd [--help | --version]")) << name;
            EXPECT_TRUE(lines[2].startsWith(QStringLiteral("TCP ポート 8139 で待ち受け"))) << name;
        } else {
            EXPECT_EQ(lines[0], QStringLiteral("Usage: kivoservd [--help | --version]")) << name;
            EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Listens on TCP port 8139 on every")))
                << name;
        }
    }
}

} // namespace
