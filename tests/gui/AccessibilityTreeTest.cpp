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
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

// Runs in a desktop session with the accessibility bus on (tests/support/in-a11y-session.sh):
// the windows are read over AT-SPI by another process, as a screen reader reads them.
namespace {

// Covers all the attempts to read the tree together; a single attempt has its own limit in
// ReadTree.
constexpr int TreeDeadlineMs = 30000;

// One object as AT-SPI shows it, and the name of the window it is in.
struct Node {
    QString window;
    QString role;
    QString name;
    // Not part of what FindNode compares, because states change while the windows settle; the test
    // looks at single states afterwards.
    QStringList states;
};

// Expects one object per line as window, role, name and states, parted by tabs. A line "W, text,
// N, focused,showing" with tabs between its four parts gives the states "focused" and "showing"; a
// line with any other number of fields is passed over.
QList<Node> Parse(const QString& output)
{
    QList<Node> nodes;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Empty parts are kept here, so an object without a name or states still has four fields
        // and is not lost.
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 4)
            nodes.append({fields[0], fields[1], fields[2],
                          fields[3].split(QLatin1Char(','), Qt::SkipEmptyParts)});
    }
    return nodes;
}

// The tree of this process as the reader prints it; nothing while it cannot read it yet. The
// event loop runs meanwhile: this process answers the reader's questions.
// What the AT-SPI script prints of this process with the options given; empty when it failed
// or took too long.
QString RunScript(const QStringList& options = {})
{
    QProcess reader;
    reader.start(QStringLiteral(ATSPI_PYTHON),
                 QStringList{QStringLiteral(ATSPI_TREE_SCRIPT),
                             QString::number(QCoreApplication::applicationPid())} +
                     options);
    if (!WaitUntil([&] { return reader.state() == QProcess::NotRunning; }, 20000)) {
        reader.kill();
        reader.waitForFinished();
        return {};
    }
    if (reader.exitCode() != 0)
        return {};
    return QString::fromUtf8(reader.readAllStandardOutput());
}

QList<Node> ReadTree()
{
    return Parse(RunScript());
}

// All three texts must match exactly, and the first match in the reader's order is returned as a
// copy. The window is part of the key because both dialogs have boxes with the same names.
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
    // RequireDesktopSession may skip or fail the test. GoogleTest then leaves out the test body,
    // so nothing has to be checked after the call.
    void SetUp() override { RequireDesktopSession("accessibility", "KIVO_A11Y_SESSION"); }
};

// taro's window logged in to a server of its own, with hanako there too.
class AccessibilityChatTest : public AccessibilityTreeTest {
protected:
    void SetUp() override
    {
        AccessibilityTreeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(server.start(0));
        // One login at a time: two member lists in one read would show as one garbled list.
        frmKivo.client().open(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), server.port());
        ASSERT_TRUE(WaitUntil([&] { return Lines(frmKivo, "memMember") == QStringList{"taro"}; }));
        hanako.open(QStringLiteral("127.0.0.1"), QStringLiteral("hanako"), server.port());
        ASSERT_TRUE(WaitUntil([&] { return Lines(frmKivo, "memMember").contains("hanako"); }));
    }

    QTemporaryDir folder;
    const UserSettings settings{folder.path(), folder.path()};
    TfrmKivo frmKivo;
    TfrmIPInput frmIPInput{settings};
    TfrmUserOption frmUserOption{settings, &frmKivo};
    ServerCore server;
    ChatClient hanako;
};

// Every window of both programs at once, with a chat line arriving while taro types.
TEST_F(AccessibilityChatTest, AScreenReaderFindsTheWindowsTheirBoxesByNameAndTheArrivedLine)
{
    TfrmServer frmServer;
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

// Attribute runs, as a reader that builds its line from them (Orca) reads them.

struct TextRuns {
    QString window;
    QString role;
    QString name;
    QString text;
    // [start, end) of the run at every offset from 0 to the length of the text.
    QList<std::pair<int, int>> runs;
};

QList<TextRuns> ParseRuns(const QString& output)
{
    QList<TextRuns> texts;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 5)
            continue;
        TextRuns text{fields[0], fields[1], fields[2], fields[3], {}};
        for (const QString& run : fields[4].split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // A start of -1 makes "-1-1", so the end is after the last dash.
            const qsizetype dash = run.lastIndexOf(QLatin1Char('-'));
            text.runs.append({run.left(dash).toInt(), run.mid(dash + 1).toInt()});
        }
        texts.append(text);
    }
    return texts;
}

// Every object with text in this process's windows, with its runs; nothing while the reader
// cannot read them yet.
QList<TextRuns> ReadRuns()
{
    return ParseRuns(RunScript({QStringLiteral("--runs")}));
}

// The offsets whose run does not hold them; at the end, the run must end there and hold the
// last character, as Qt's text views answer.
QList<int> Uncovered(const TextRuns& text)
{
    QList<int> uncovered;
    const int length = int(text.runs.size()) - 1;
    for (int offset = 0; offset < length; ++offset) {
        const auto [start, end] = text.runs[offset];
        if (start < 0 || start > offset || end <= offset || end > length)
            uncovered.append(offset);
    }
    if (length > 0 && (text.runs[length].second != length || text.runs[length].first >= length))
        uncovered.append(length);
    return uncovered;
}

TEST_F(AccessibilityChatTest, EveryFilledTextIsCoveredByItsAttributeRunsAtEveryOffset)
{
    hanako.sendChat(QStringLiteral("こんにちは"));
    ASSERT_TRUE(WaitUntil([&] { return frmKivo.client().messageLog().size() == 1; }));

    const QString clientWindow = QStringLiteral("メッセンジャー");
    const QString connectDialog = QStringLiteral("IP入力");
    const QString settingsDialog = QStringLiteral("ユーザー設定");
    struct Filled {
        QWidget* window;
        const char* box;
        QString windowName;
        QString name;
        QString value;
    };
    const Filled filled[] = {
        {&frmIPInput, "txtIP", connectDialog, QStringLiteral("サーバーIP"),
         QStringLiteral("127.0.0.1")},
        {&frmIPInput, "txtUserID", connectDialog, QStringLiteral("ユーザID"),
         QStringLiteral("hanako")},
        {&frmUserOption, "txtIP", settingsDialog, QStringLiteral("サーバーIP"),
         QStringLiteral("192.168.10.20")},
        {&frmUserOption, "txtUserID", settingsDialog, QStringLiteral("ユーザID"),
         QStringLiteral("はなこ")},
        {&frmKivo, "txtInput", clientWindow, QStringLiteral("入力"),
         QStringLiteral("kyouhagogo 今日は午後")},
    };
    for (QWidget* window : {static_cast<QWidget*>(&frmIPInput),
                            static_cast<QWidget*>(&frmUserOption), static_cast<QWidget*>(&frmKivo)})
        window->show();
    // Typed once the windows are up: the settings dialog fills its boxes from the file as it
    // opens.
    for (const Filled& f : filled)
        Child<QLineEdit>(*f.window, f.box)->setText(f.value);

    const auto find = [](const QList<TextRuns>& texts, const QString& window,
                         const QString& name) -> std::optional<TextRuns> {
        for (const TextRuns& text : texts) {
            if (text.window == window && text.name == name)
                return text;
        }
        return std::nullopt;
    };
    QList<TextRuns> texts;
    const bool complete = WaitUntil(
        [&] {
            texts = ReadRuns();
            for (const Filled& f : filled) {
                const std::optional<TextRuns> text = find(texts, f.windowName, f.name);
                if (!text || text->text != f.value)
                    return false;
            }
            return find(texts, clientWindow, QStringLiteral("メッセージ")).has_value();
        },
        TreeDeadlineMs);
    std::string read;
    for (const TextRuns& text : texts)
        read += (text.window + " | " + text.role + " | " + text.name + " | " + text.text + "\n")
                    .toStdString();
    ASSERT_TRUE(complete) << "the texts as read:\n" << read;
    for (const TextRuns& text : texts) {
        if (text.text.isEmpty())
            continue;
        QStringList runs;
        for (const auto& [start, end] : text.runs)
            runs.append(QStringLiteral("%1-%2").arg(start).arg(end));
        EXPECT_EQ(Uncovered(text), QList<int>())
            << text.window.toStdString() << " | " << text.role.toStdString() << " | "
            << text.name.toStdString() << " | " << text.text.toStdString() << " | runs "
            << runs.join(QLatin1Char(' ')).toStdString();
    }
}

} // namespace
