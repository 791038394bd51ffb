/*
 * Drives the whole client window from a scripted server socket and checks what the message pane
 * shows, what its viewer opens and what a save writes. The fixture accepts the client's
 * connection, and SendChatLine() feeds it one message at a time, going on once the history has
 * grown and a pause has passed. Tests then compare three forms of a line: the bytes as they came,
 * the shortened text in the pane and the whole text with control characters written out. The
 * parameterized part makes the temporary file for older lines stop and reads the boxes the client
 * would show.
 */
#include "MessagePane.h"
#include "ClientHarness.h"
#include "Controls.h"
#include "Files.h"
#include "JapaneseFont.h"
#include "LineViewer.h"
#include "MessageAssembly.h"
#include "ModalMessage.h"
#include "Printers.h"
#include "Protocol.h"
#include "ShownText.h"
#include "SocketOptions.h"
#include "TimeStamp.h"
#include "Waits.h"
#include "main.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolTip>
#include <QWindow>
#include <gtest/gtest.h>

#include <cerrno>

#include <functional>
#include <memory>

// Runs in a network namespace of its own: the client always connects to port 8139.
namespace {

// A scripted server on the chat port, for what a real one relays from a careless or hostile
// user.
class MessagePaneTest : public ::testing::Test {
protected:
    // The order matters: the listener must be up before the client is made, as the client connects
    // on its own. The greeting is read here, so bytes that tests find waiting later come from what
    // they did themselves.
    void SetUp() override
    {
        // Takes the place of the modal boxes, which nobody would be there to close; tests that
        // care about them set their own.
        ModalMessage::setInterceptor([](ModalMessage::Kind, const QString&, QWidget*) {});
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, Protocol::Port));
        client =
            std::make_unique<Client>(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), settings);
        ASSERT_TRUE(WaitUntil([&] { return listener.hasPendingConnections(); }));
        peer.reset(listener.nextPendingConnection());
        ASSERT_TRUE(WaitUntil([&] { return peer->bytesAvailable() > 0; }));
        ASSERT_EQ(peer->readAll(), QByteArray("CONNECT taro"));
        memMessage = Find<MessagePane>(client->window, "memMessage");
        ASSERT_NE(memMessage, nullptr);
    }
    void TearDown() override { ModalMessage::setInterceptor(nullptr); }

    const QList<QByteArray>& Log() { return client->window.client().messageLog(); }

    // One read is one message: each waits until the one before has arrived.
    // As the server does, the next line waits until the client can have taken this one whole.
    void SendChatLine(const QByteArray& payload)
    {
        // The history's size is watched because it goes on growing after older lines have left
        // memory.
        const MessageHistory& history = client->window.client().history();
        const qsizetype before = history.size();
        const QByteArray message = QByteArray("SEND ") + payload;
        peer->write(message);
        ASSERT_TRUE(WaitUntil([&] { return history.size() > before; }, 20000));
        // The pause is computed from the real connection and from what was sent on it before, then
        // doubled for slack. Without it two messages could arrive in one read and count as one
        // line.
        const MessageAssembly::Link link = SocketOptions::linkOf(int(peer->socketDescriptor()));
        const auto gap =
            sent.gapAfter(message.size(), Protocol::Client::unfinished(message), true, link);
        QTest::qWait(int(2 * MessageAssembly::duration(gap, link).count()));
    }

    // Goes through the menu action as a user would, with the chooser answering in place of the
    // file dialog. The chooser refers to the local path, so it serves only the trigger in this
    // method; a test that saves again has to set a chooser first.
    QByteArray SavedLog()
    {
        const QString path = folder.filePath(QStringLiteral("chat.log"));
        client->window.setSavePathChooser([&](const QString&) { return path; });
        Find<QAction>(client->window, "mnuKivoMemoSave")->trigger();
        return FileBytes(path);
    }

    // A message is one text block, so the line number is the block number. The point is in
    // viewport coordinates, as the mouse events and toolTipAt() take it, and lies at the start of
    // the line.
    QPoint PointOfLine(int line)
    {
        const QTextCursor cursor(memMessage->document()->findBlockByNumber(line));
        return memMessage->cursorRect(cursor).center();
    }

    // The viewers open over the window, newest last.
    QList<LineViewer*> Viewers() { return client->window.findChildren<LineViewer*>(); }

    // Return acts on the line that holds the text cursor, so the cursor is moved there first.
    void PressEnterOnLine(int line)
    {
        memMessage->setFocus();
        memMessage->setTextCursor(QTextCursor(memMessage->document()->findBlockByNumber(line)));
        QTest::keyClick(memMessage, Qt::Key_Return);
    }

    // Members are destroyed from the last to the first. The peer socket is a child of the listener
    // and also owned by its unique_ptr, so it must stay declared after the listener: it then goes
    // first and is not deleted twice. The pane belongs to the client's window.
    QTemporaryDir folder;
    QTcpServer listener;
    UserSettings settings{folder.path(), folder.filePath(QStringLiteral("config"))};
    std::unique_ptr<Client> client;
    std::unique_ptr<QTcpSocket> peer;
    SentSegments sent;
    MessagePane* memMessage = nullptr;
};

TEST_F(MessagePaneTest, AHugeLineIsShownShortenedAndSavedAsItCame)
{
    // Nine bytes of name and 2 Mi characters of two bytes each make a little over 4 MiB, far more
    // than one read takes.
    const QByteArray payload = "mallory: " + Sjis(QStringLiteral("長")).repeated(2 * 1024 * 1024);
    SendChatLine(payload);
    // What one read took is the chat line; the rest of the send comes as texts of no kind.
    ASSERT_TRUE(WaitUntil([&] { return peer->bytesToWrite() == 0; }, 20000));
    ASSERT_EQ(Log().size(), 1);
    const QByteArray line = Log().constFirst();
    EXPECT_TRUE(payload.startsWith(line));
    EXPECT_GT(line.size(), ShownText::MaxBytes);

    EXPECT_EQ(memMessage->blockCount(), 1);
    const QString text = memMessage->toPlainText();
    const qsizetype mark = text.indexOf(QStringLiteral("…（以下 "));
    ASSERT_GT(mark, 0) << "the shortened line carries its mark";
    // Turned back into Shift_JIS, the shown text gives the number of bytes shown. It can be one
    // below the bound: after the nine bytes of "mallory: " the two-byte characters start at odd
    // offsets, and one that straddles the bound is left out whole.
    const QByteArray shown = Sjis(text.left(mark));
    EXPECT_LE(shown.size(), ShownText::MaxBytes);
    EXPECT_TRUE(line.startsWith(shown));
    const QString omitted = QLocale(QLocale::Japanese).toString(line.size() - shown.size());
    EXPECT_EQ(text.mid(mark), QStringLiteral("…（以下 %1 バイト省略）").arg(omitted));

    const QByteArray saved = SavedLog();
    // The two extra bytes are the line end that the save adds.
    EXPECT_EQ(saved.size(), line.size() + 2);
    EXPECT_TRUE(saved == line + "\r\n") << "the saved log has every byte of the line";
}

// Longer than the pane shows, with a control character past the cut.
TEST_F(MessagePaneTest, ALongLineIsShownCutAndOpensWholeInAViewer)
{
    // 6 bytes of name, 20480 characters of two bytes and 4 bytes of tail make 40970.
    const QString head = QStringLiteral("dave: ") + QStringLiteral("長").repeated(20 * 1024);
    const QByteArray payload = Sjis(head) + "\tend";
    ASSERT_EQ(payload.size(), 40 * 1024 + 10);
    SendChatLine(payload);
    SendChatLine("bob: short");
    ASSERT_EQ(Log(), (QList<QByteArray>{payload, "bob: short"}));

    const QString shown = memMessage->document()->findBlockByNumber(0).text();
    // 40970 bytes less the 24586 omitted leave 16384 shown. The six bytes of "dave: " are even, so
    // the bound falls between two characters and is met exactly.
    const QString note = QStringLiteral("…（以下 24,586 バイト省略）");
    ASSERT_TRUE(shown.endsWith(note)) << shown.right(40).toStdString();
    EXPECT_EQ(Sjis(shown.chopped(note.size())), payload.first(ShownText::MaxBytes));
    EXPECT_TRUE(memMessage->toolTipAt(PointOfLine(0)).contains(QStringLiteral("全文")));
    EXPECT_FALSE(memMessage->toolTipAt(PointOfLine(1)).contains(QStringLiteral("全文")));

    const QString whole = head + QStringLiteral("\\x09end");
    QTest::mouseDClick(memMessage->viewport(), Qt::LeftButton, {}, PointOfLine(0));
    ASSERT_EQ(Viewers().size(), 1);
    // A QPointer becomes null when its object is deleted, so the waits below prove that closing
    // destroys the viewer and does not merely hide it.
    QPointer<LineViewer> viewer = Viewers().constFirst();
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("メッセージ全文"));
    EXPECT_EQ(viewer->font(), japaneseUiFont());
    auto* memWhole = Find<QPlainTextEdit>(*viewer, "memWhole");
    EXPECT_EQ(memWhole->toPlainText(), whole);
    EXPECT_TRUE(memWhole->isReadOnly());
    // The native window, and with it the transient parent, can be checked only once the viewer is
    // really on screen.
    ASSERT_TRUE(WaitExposed(*viewer));
    EXPECT_EQ(viewer->windowHandle()->transientParent(), client->window.windowHandle());
    QTest::keyClick(memWhole, Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return viewer.isNull(); })) << "Escape closes it";

    PressEnterOnLine(0);
    ASSERT_EQ(Viewers().size(), 1);
    viewer = Viewers().constFirst();
    EXPECT_EQ(Find<QPlainTextEdit>(*viewer, "memWhole")->toPlainText(), whole);
    auto* btnClose = Find<QPushButton>(*viewer, "btnClose");
    EXPECT_EQ(btnClose->text(), QStringLiteral("閉じる"));
    btnClose->click();
    EXPECT_TRUE(WaitUntil([&] { return viewer.isNull(); })) << "閉じる closes it";

    // A line shown whole has nothing more to show.
    QTest::mouseDClick(memMessage->viewport(), Qt::LeftButton, {}, PointOfLine(1));
    // Neither the double click nor Return may open anything here; the viewers from before are
    // already gone, so an empty list is a full answer.
    PressEnterOnLine(1);
    EXPECT_TRUE(Viewers().isEmpty());
}

// Pasted, inserted or set, the box holds one line, and that line is what the server gets.
TEST_F(MessagePaneTest, LineBreaksAndTabsEnteringTheInputLineAreSentAsTheSpacesShown)
{
    auto* input = Find<QLineEdit>(client->window, "txtInput");
    const QString pasted = QStringLiteral("1行目\r\n2行目\tend");
    const QString oneLine = QStringLiteral("1行目 2行目 end");
    // Three separate ways into a QLineEdit, each of which could let raw line breaks through. The
    // pair \r\n must become a single space, not two, and the tab becomes another.
    const std::function<void()> ways[] = {
        [&] {
            QGuiApplication::clipboard()->setText(pasted);
            input->paste();
        },
        [&] { input->insert(pasted); },
        [&] { input->setText(pasted); },
    };
    for (const auto& enter : ways) {
        // insert() adds to what is there, so the box has to start empty for each way.
        input->clear();
        enter();
        EXPECT_EQ(input->text(), oneLine);
        QTest::keyClick(input, Qt::Key_Return);
        ASSERT_TRUE(WaitUntil([&] { return peer->bytesAvailable() > 0; }));
        EXPECT_EQ(peer->readAll(), "MSG " + Sjis(oneLine));
    }
    SendChatLine("taro: " + Sjis(oneLine));
    EXPECT_EQ(memMessage->toPlainText(), QStringLiteral("taro: ") + oneLine);
}

TEST_F(MessagePaneTest, AMessageIsOneLineWithItsControlsVisibleAndSavedAsItCame)
{
    // Shown raw, the break would make the second half look like a line from admin. Written out as
    // \x0d\x0a it stays visibly part of mallory's.
    const QByteArray posing =
        Sjis(QStringLiteral("mallory: hi\r\nadmin: パスワードを送ってください"));
    const QByteArray steering("eve: \x1b]0;title\x07\tend\n");
    SendChatLine(posing);
    SendChatLine(steering);
    EXPECT_EQ(memMessage->blockCount(), 2);
    EXPECT_EQ(memMessage->toPlainText(),
              QStringLiteral("mallory: hi\\x0d\\x0aadmin: パスワードを送ってください\n"
                             "eve: \\x1b]0;title\\x07\\x09end\\x0a"));
    // The save keeps the raw bytes, so a break inside a message is in the file too, and the file
    // can have more rows than there were messages.
    EXPECT_EQ(SavedLog(), posing + "\r\n" + steering + "\r\n");

    // Only commas separate names, so eve\r\nadmin is one member, and the comma at the end adds no
    // empty one.
    peer->write("IN eve\r\nadmin,bob,");
    auto* memMember = Find<QListWidget>(client->window, "memMember");
    const QStringList shownMembers{QStringLiteral("eve\\x0d\\x0aadmin"), QStringLiteral("bob")};
    EXPECT_TRUE(WaitUntil([&] { return Lines(*memMember) == shownMembers; }))
        << Lines(*memMember).join(u'|').toStdString();

    // Far beyond any user table: the rest is counted, not laid out.
    QByteArray crowd = "OUT ";
    // Of 1500 names the first 1000 get a row each, and row 1000, the 1001st, counts the other 500.
    for (int name = 0; name < 1500; ++name)
        crowd += "u" + QByteArray::number(name) + ",";
    peer->write(crowd);
    ASSERT_TRUE(WaitUntil([&] { return memMember->count() == 1001; }));
    EXPECT_EQ(memMember->item(1000)->text(), QStringLiteral("…（ほか 500 人省略）"));
    EXPECT_EQ(memMember->item(0)->text(), QStringLiteral("u0"));
}

// Beyond the bound the pane shows the newest lines, each addressed as its own; the save still
// has every line of the session, in both formats.
TEST_F(MessagePaneTest, OlderLinesLeaveThePaneButNotTheSave)
{
    ChatClient& chat = client->window.client();
    chat.setHistoryBounds(MessageHistory::Bounds{3, 1024 * 1024});
    QList<QDateTime> times;
    for (int n = 0; n < 6; ++n)
        times.append(QDateTime(QDate(2026, 12, 15), QTime(9, 0, n)));
    // A copy, because the clock uses its list up while times is still needed for comparing. Six
    // lines take exactly six times; takeFirst() must not be called on an empty list, so the client
    // may ask only once for each line.
    QList<QDateTime> clock = times;
    chat.setClock([&clock] { return clock.takeFirst(); });
    const QByteArray cut = "dave: " + QByteArray(ShownText::MaxBytes, 'x') + "\tend";
    const QList<QByteArray> lines{"a: 0", "b: 1\r\nrow", "c: 2", cut, "e: 4", "f: 5"};
    for (const QByteArray& line : lines)
        SendChatLine(line);

    EXPECT_EQ(memMessage->blockCount(), 3);
    EXPECT_EQ(memMessage->document()->findBlockByNumber(2).text(), QStringLiteral("f: 5"));
    EXPECT_TRUE(memMessage->toolTipAt(PointOfLine(0))
                    .startsWith(TimeStamp::format(times[3]) + QStringLiteral("\n")));
    EXPECT_TRUE(memMessage->toolTipAt(PointOfLine(0)).contains(QStringLiteral("全文")));
    EXPECT_EQ(memMessage->toolTipAt(PointOfLine(2)), TimeStamp::format(times[5]));
    QTest::mouseDClick(memMessage->viewport(), Qt::LeftButton, {}, PointOfLine(0));
    ASSERT_EQ(Viewers().size(), 1);
    EXPECT_EQ(Find<QPlainTextEdit>(*Viewers().constFirst(), "memWhole")->toPlainText(),
              ShownText::whole(cut));

    // The formats differ in more than encoding. Shift_JIS keeps the bytes as they came and ends
    // lines with \r\n; UTF-8 has the controls written out and ends with \n, so "b: 1\r\nrow" stays
    // on one row there.
    QByteArray log;
    QByteArray utf8;
    for (const QByteArray& line : lines) {
        log += line + "\r\n";
        utf8 += ShownText::whole(line).toUtf8() + "\n";
    }
    EXPECT_TRUE(SavedLog() == log);
    const QString utf8Path = folder.filePath(QStringLiteral("chat.txt"));
    // Returns a path together with a format, where SavedLog() returns a path alone and gets
    // Shift_JIS.
    client->window.setSavePathChooser(
        [&](const QString&) { return TfrmKivo::SaveChoice(utf8Path, MessageLog::Format::Utf8); });
    Find<QAction>(client->window, "mnuKivoMemoSave")->trigger();
    EXPECT_TRUE(FileBytes(utf8Path) == utf8);
}

// Why the temporary file for older lines stops taking them, and what the box then says.
struct HistoryStopCase {
    const char* name;
    MessageHistory::Bounds bounds;
    bool folderIsAFile; // a file stands where the temporary folder should be
    ModalMessage::Kind kind;
    // Only the beginning of the box's text, up to where the cause is told; for a failed write it
    // ends just before the reason, which depends on the system.
    const char* text; // %1: the temporary folder
    qsizetype lost;
};

void PrintTo(const HistoryStopCase& stopCase, std::ostream* out)
{
    *out << stopCase.name;
}

class HistoryStopTest : public MessagePaneTest,
                        public ::testing::WithParamInterface<HistoryStopCase> {};

// Told once, as an error only when writing failed; the save says how many lines it lacks.
TEST_P(HistoryStopTest, IsToldOnceAndTheSaveSaysWhatItLacks)
{
    // The base fixture's SetUp() has already connected the client, so the bounds and TMPDIR are
    // changed on a running one. Both must be in place before the third line, the first to push
    // another out of memory.
    const HistoryStopCase& stopCase = GetParam();
    QList<std::pair<ModalMessage::Kind, QString>> boxes;
    ModalMessage::setInterceptor([&](ModalMessage::Kind kind, const QString& text, QWidget*) {
        boxes.append({kind, text});
    });
    const QByteArray oldTemp = qgetenv("TMPDIR");
    QString tempFolder = folder.filePath(QStringLiteral("temp"));
    if (stopCase.folderIsAFile)
        ASSERT_TRUE(WriteFile(tempFolder, "x"));
    else
        ASSERT_TRUE(QDir().mkdir(tempFolder));
    qputenv("TMPDIR", tempFolder.toLocal8Bit());
    ChatClient& chat = client->window.client();
    chat.setHistoryBounds(stopCase.bounds);
    for (int n = 0; n < 5; ++n)
        SendChatLine("a: " + QByteArray::number(n));
    // Put back before the checks below, so that a failing assertion cannot leave the changed value
    // to later tests.
    qputenv("TMPDIR", oldTemp);

    // The box need not be there as soon as the last line has arrived, so it is waited for. The
    // count after it shows that further lost lines open no second one.
    ASSERT_TRUE(WaitUntil([&] { return !boxes.isEmpty(); }));
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].first, stopCase.kind);
    const QString text = QString::fromUtf8(stopCase.text).arg(tempFolder);
    EXPECT_TRUE(boxes[0].second.startsWith(text)) << boxes[0].second.toStdString();
    EXPECT_TRUE(boxes[0].second.contains(
        QStringLiteral("これからは画面から消えたメッセージが保存されません。")));
    EXPECT_EQ(memMessage->blockCount(), 2);

    // Lines 0 to 2 left the pane; those the file took come first in the save.
    const qsizetype spilled = 3 - stopCase.lost;
    QByteArray log;
    for (int n = 0; n < 5; ++n) {
        if (n < spilled || n >= 3)
            log += "a: " + QByteArray::number(n) + "\r\n";
    }
    EXPECT_EQ(SavedLog(), log);
    // The second box comes from the save just made. It gives the lines lost out of all five
    // received, not out of those saved.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[1].second, QStringLiteral("保存しましたが、一時ファイルに書き込めなかった %1 "
                                              "行（全 5 行中）は含まれていません。")
                                   .arg(stopCase.lost));
}

// "a: n" goes to the file as 8 bytes of length, 8 of its time and its 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Causes, HistoryStopTest,
    ::testing::Values(
        HistoryStopCase{"FolderIsAFile",
                        {2, 1024 * 1024},
                        true,
                        ModalMessage::Kind::Error,
                        "古いメッセージを一時ファイルに書き込めません（%1: ",
                        3},
        HistoryStopCase{"SizeBound",
                        {2, 1024 * 1024, 20},
                        false,
                        ModalMessage::Kind::Message,
                        "古いメッセージの一時ファイル（%1）が上限（20 バイト）に達しました。",
                        2},
        HistoryStopCase{"WholeDiskToBeLeftFree",
                        {2, 1024 * 1024, 1024 * 1024, 100},
                        false,
                        ModalMessage::Kind::Message,
                        "一時ファイルのあるディスク（%1）の空き容量が 100% を下回るため、"
                        "古いメッセージをこれ以上書き込みません。",
                        3}),
    [](const ::testing::TestParamInfo<HistoryStopCase>& param) {
        return std::string(param.param.name);
    });

TEST_F(MessagePaneTest, HoveringALineShowsWhenItWasReceived)
{
    const QDateTime first(QDate(2026, 12, 15), QTime(9, 29, 46));
    const QDateTime second(QDate(2026, 12, 15), QTime(21, 5, 7));
    QList<QDateTime> clock{first, second};
    client->window.client().setClock([&clock] { return clock.takeFirst(); });
    SendChatLine("a: one");
    SendChatLine("b: two");
    // Kept to show at the end that hovering changes nothing in the pane, so the times are not part
    // of its text.
    const QString text = memMessage->toPlainText();

    EXPECT_EQ(memMessage->toolTipAt(PointOfLine(0)), TimeStamp::format(first));
    EXPECT_EQ(memMessage->toolTipAt(PointOfLine(1)), TimeStamp::format(second));
    // Three line heights below the last message. The point has to be inside the viewport, or the
    // empty tooltip would not show that blank space in the pane has none.
    const QPoint belowTheLines = PointOfLine(1) + QPoint(0, 3 * memMessage->fontMetrics().height());
    ASSERT_TRUE(memMessage->viewport()->rect().contains(belowTheLines));
    EXPECT_EQ(memMessage->toolTipAt(belowTheLines), QString());

    // Sent to the viewport, where a scroll area gets its pointer events, with the same point in
    // local and in screen coordinates.
    QHelpEvent hover(QEvent::ToolTip, PointOfLine(1),
                     memMessage->viewport()->mapToGlobal(PointOfLine(1)));
    QApplication::sendEvent(memMessage->viewport(), &hover);
    EXPECT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), TimeStamp::format(second));
    // The tooltip is shared by the application, so it is hidden before it can reach another test.
    QToolTip::hideText();

    EXPECT_EQ(memMessage->toPlainText(), text);
    EXPECT_EQ(SavedLog(), QByteArray("a: one\r\nb: two\r\n"));
}

} // namespace
