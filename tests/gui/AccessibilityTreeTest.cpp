#include "ChatClient.h"
#include "DesktopSession.h"
#include "IPinput.h"
#include "Kivoerv.h"
#include "Printers.h"
#include "ServerCore.h"
#include "UserOption.h"
#include "UserSettings.h"
#include "Waits.h"
#include "Widgets.h"
#include "main.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

// Runs in a desktop session with the accessibility bus on (tests/support/in-a11y-session.sh):
// the windows are read over AT-SPI by another process, as a screen reader reads them.
namespace {

constexpr int TreeDeadlineMs = 30000;

// One object as AT-SPI shows it, and the name of the window it is in.
struct Node {
    QString window;
    QString role;
    QString name;
    QStringList states;
};

QList<Node> Parse(const QString& output)
{
    QList<Node> nodes;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 4)
            nodes.append({fields[0], fields[1], fields[2],
                          fields[3].split(QLatin1Char(','), Qt::SkipEmptyParts)});
    }
    return nodes;
}

// The tree of this process as the reader prints it; nothing while it cannot read it yet. The
// event loop runs meanwhile: this process answers the reader's questions.
QList<Node> ReadTree()
{
    QProcess reader;
    reader.start(
        QStringLiteral(ATSPI_PYTHON),
        {QStringLiteral(ATSPI_TREE_SCRIPT), QString::number(QCoreApplication::applicationPid())});
    if (!WaitUntil([&] { return reader.state() == QProcess::NotRunning; }, 20000)) {
        reader.kill();
        reader.waitForFinished();
        return {};
    }
    if (reader.exitCode() != 0)
        return {};
    return Parse(QString::fromUtf8(reader.readAllStandardOutput()));
}

std::optional<Node> FindNode(const QList<Node>& tree, const QString& window, const QString& role,
                             const QString& name)
{
    for (const Node& node : tree) {
        if (node.window == window && node.role == role && node.name == name)
            return node;
    }
    return std::nullopt;
}

std::string Dump(const QList<Node>& tree)
{
    std::string text;
    for (const Node& node : tree)
        text += (node.window + " | " + node.role + " | " + node.name + " | " +
                 node.states.join(QLatin1Char(',')) + "\n")
                    .toStdString();
    return text;
}

class AccessibilityTreeTest : public ::testing::Test {
protected:
    void SetUp() override { RequireDesktopSession("accessibility", "KIVO_A11Y_SESSION"); }
};

// Every window of both programs at once, with a chat line arriving while taro types.
TEST_F(AccessibilityTreeTest, AScreenReaderFindsTheWindowsTheirBoxesByNameAndTheArrivedLine)
{
    QTemporaryDir folder;
    const UserSettings settings(folder.path(), folder.path());
    TfrmServer frmServer;
    TfrmKivo frmKivo;
    TfrmIPInput frmIPInput(settings);
    TfrmUserOption frmUserOption(settings, &frmKivo);
    ServerCore server;
    ASSERT_TRUE(server.start(0));
    // One login at a time: two member lists in one read would show as one garbled list.
    frmKivo.client().open(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), server.port());
    ASSERT_TRUE(WaitUntil([&] { return Lines(frmKivo, "memMember") == QStringList{"taro"}; }));
    ChatClient hanako;
    hanako.open(QStringLiteral("127.0.0.1"), QStringLiteral("hanako"), server.port());
    ASSERT_TRUE(WaitUntil([&] { return Lines(frmKivo, "memMember").contains("hanako"); }));
    for (QWidget* window : {static_cast<QWidget*>(&frmServer), static_cast<QWidget*>(&frmIPInput),
                            static_cast<QWidget*>(&frmUserOption), static_cast<QWidget*>(&frmKivo)})
        window->show();
    frmKivo.activateWindow();
    ASSERT_TRUE(WaitActive(frmKivo));
    hanako.sendChat(QStringLiteral("こんにちは"));
    ASSERT_TRUE(WaitUntil([&] { return frmKivo.client().messageLog().size() == 1; }));

    const QString serverWindow = QStringLiteral("メッセンジャーサーバー");
    const QString clientWindow = QStringLiteral("メッセンジャー");
    const QString connectDialog = QStringLiteral("IP入力");
    const QString settingsDialog = QStringLiteral("ユーザー設定");
    struct Expected {
        QString window;
        QString role;
        QString name;
    };
    const Expected expected[] = {
        {serverWindow, QStringLiteral("frame"), serverWindow},
        {serverWindow, QStringLiteral("text"), QStringLiteral("日時")},
        {serverWindow, QStringLiteral("text"), QStringLiteral("イベント")},
        {serverWindow, QStringLiteral("text"), QStringLiteral("ログイン中のユーザー")},
        {clientWindow, QStringLiteral("frame"), clientWindow},
        {clientWindow, QStringLiteral("text"), QStringLiteral("入力")},
        {clientWindow, QStringLiteral("text"), QStringLiteral("メッセージ")},
        {clientWindow, QStringLiteral("list"), QStringLiteral("メンバー")},
        {clientWindow, QStringLiteral("list item"), QStringLiteral("hanako")},
        {clientWindow, QStringLiteral("notification"), QStringLiteral("hanako: こんにちは")},
        {connectDialog, QStringLiteral("dialog"), connectDialog},
        {connectDialog, QStringLiteral("text"), QStringLiteral("サーバーIP")},
        {connectDialog, QStringLiteral("text"), QStringLiteral("ユーザID")},
        {settingsDialog, QStringLiteral("dialog"), settingsDialog},
        {settingsDialog, QStringLiteral("text"), QStringLiteral("サーバーIP")},
        {settingsDialog, QStringLiteral("text"), QStringLiteral("ユーザID")},
    };
    // The windows reach the registry one by one; read until every one is there.
    QList<Node> tree;
    const bool complete = WaitUntil(
        [&] {
            tree = ReadTree();
            for (const Expected& e : expected) {
                if (!FindNode(tree, e.window, e.role, e.name))
                    return false;
            }
            return true;
        },
        TreeDeadlineMs);
    for (const Expected& e : expected) {
        EXPECT_TRUE(FindNode(tree, e.window, e.role, e.name))
            << e.window.toStdString() << " has no " << e.role.toStdString() << " \""
            << e.name.toStdString() << "\"";
    }
    ASSERT_TRUE(complete) << "the tree as read:\n" << Dump(tree);
    const Node notice = *FindNode(tree, clientWindow, QStringLiteral("notification"),
                                  QStringLiteral("hanako: こんにちは"));
    EXPECT_TRUE(notice.states.contains(QStringLiteral("showing")));
    EXPECT_FALSE(FindNode(tree, serverWindow, QStringLiteral("filler"), serverWindow));
    EXPECT_TRUE(FindNode(tree, clientWindow, QStringLiteral("text"), QStringLiteral("入力"))
                    ->states.contains(QStringLiteral("focused")))
        << "the line arrived without taking the focus from the input line";
}

// A screen reader listening to this process: the events it heard, one a line, as
// atspi-tree.py --events prints them.
class Listener {
public:
    // Longer than a test runs; the listener ends with the test.
    static constexpr int ListenSeconds = 120;

    Listener()
    {
        QObject::connect(&m_reader, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_reader.start(QStringLiteral(ATSPI_PYTHON),
                       {QStringLiteral(ATSPI_TREE_SCRIPT), QStringLiteral("--events"),
                        QString::number(QCoreApplication::applicationPid()),
                        QString::number(ListenSeconds)});
    }
    ~Listener()
    {
        m_reader.kill();
        m_reader.waitForFinished();
    }
    bool waitReady()
    {
        return WaitUntil([this] { return m_ready; }, TreeDeadlineMs);
    }
    // That an object of this role and name became showing.
    bool heardShown(const QString& role, const QString& name) const
    {
        return m_heard.contains(
            QStringList{QStringLiteral("showing"), role, name, "1"}.join(u'\t'));
    }
    std::string dump() const { return m_heard.join(u'\n').toStdString(); }

private:
    void read()
    {
        while (m_reader.canReadLine()) {
            const QString line = QString::fromUtf8(m_reader.readLine()).chopped(1);
            if (line == QStringLiteral("ready"))
                m_ready = true;
            else
                m_heard.append(line);
        }
    }

    QProcess m_reader;
    bool m_ready = false;
    QStringList m_heard;
};

// A second client comes and goes while taro types: the notification says so each time.
TEST_F(AccessibilityTreeTest, AScreenReaderHearsWhoCameAndWhoLeft)
{
    TfrmKivo frmKivo;
    ServerCore server;
    ASSERT_TRUE(server.start(0));
    frmKivo.client().open(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), server.port());
    ASSERT_TRUE(WaitUntil([&] { return Lines(frmKivo, "memMember") == QStringList{"taro"}; }));
    frmKivo.show();
    frmKivo.activateWindow();
    ASSERT_TRUE(WaitActive(frmKivo));

    Listener listener;
    ASSERT_TRUE(listener.waitReady());
    // Qt sends an event only once it has learnt that someone listens: a probe shows anew until
    // its showing is heard.
    auto* probe = new QLabel(QStringLiteral("probe"), &frmKivo);
    ASSERT_TRUE(PollUntil(
        [&] {
            probe->hide();
            probe->show();
            return listener.heardShown(QStringLiteral("label"), QStringLiteral("probe"));
        },
        TreeDeadlineMs, 100))
        << listener.dump();

    const QString jiroCame = QStringLiteral("次郎さんが入室しました");
    const QString jiroLeft = QStringLiteral("次郎さんが退室しました");
    ChatClient jiro;
    jiro.open(QStringLiteral("127.0.0.1"), QStringLiteral("次郎"), server.port());
    EXPECT_TRUE(
        WaitUntil([&] { return listener.heardShown(QStringLiteral("notification"), jiroCame); },
                  TreeDeadlineMs))
        << listener.dump();
    jiro.close();
    EXPECT_TRUE(
        WaitUntil([&] { return listener.heardShown(QStringLiteral("notification"), jiroLeft); },
                  TreeDeadlineMs))
        << listener.dump();
}

} // namespace
