/*
 * Drives the server's window as an operator would, by its buttons and keys, and checks what it
 * shows while clients come and go. Each test gets a new window, and the message boxes it raises
 * are collected in a list instead of waiting for someone to close them. Pressing btnOpen starts
 * the core inside the window; peers then log in over real sockets, and the core's events end up in
 * three text columns that must stay in step line by line. Some tests fill the columns directly or
 * emit the core's signals themselves, where no connection is needed to make the case.
 */
#include "ControlName.h"
#include "Controls.h"
#include "Cp932.h"
#include "Kivoerv.h"
#include "LogColumn.h"
#include "ModalMessage.h"
#include "Printers.h"
#include "RawPeer.h"
#include "SmallLimits.h"
#include "TimeStamp.h"
#include "VisibleText.h"
#include "Waits.h"
#include "WirePeer.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// Runs in a network namespace of its own: the window always listens on port 8139.
namespace {

// One message box the window asked for, in the order the boxes came up.
struct Box {
    ModalMessage::Kind kind;
    QString text;
    // Stays null when a test's own interceptor records a box without its parent.
    QWidget* parent = nullptr;
};

class ServerWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the window is shown, so that a box raised from then on is recorded. It
        // returns at once, and the window's code carries on as if the box had been closed.
        ModalMessage::setInterceptor(
            [this](ModalMessage::Kind kind, const QString& text, QWidget* parent) {
                boxes.append({kind, text, parent});
            });
        window.show();
    }
    // The interceptor points into this fixture, or into the locals of a test that set its own, so
    // it must be gone before the window is destroyed.
    void TearDown() override { ModalMessage::setInterceptor(nullptr); }

    // The leading :: reaches the free function, which this member would otherwise hide.
    template <typename T> T* Find(const char* name) { return ::Find<T>(window, name); }
    static qreal RowHeight(QPlainTextEdit* memo, const QTextBlock& block)
    {
        // Asking for the block's rectangle lays it out at the box's width.
        return memo->document()->documentLayout()->blockBoundingRect(block).height();
    }
    QStringList Lines(const char* memo) { return ::Lines(*Find<QPlainTextEdit>(memo)); }

    TfrmServer window;
    // Destroyed before the window, being declared after it; by then TearDown has removed the
    // interceptor that writes to it.
    QList<Box> boxes;
};

// What a screen reader says for the window and each column.
TEST_F(ServerWindowTest, ScreenReadersHearAWindowAndTheColumnsByName)
{
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name), QStringLiteral("メッセンジャーサーバー"));
    const std::pair<const char*, QString> names[] = {
        {"memDateTime", QStringLiteral("日時")},
        {"memUserStatus", QStringLiteral("イベント")},
        {"memUserID", QStringLiteral("ログイン中のユーザー")},
    };
    for (const auto& [memo, name] : names) {
        QAccessibleInterface* box =
            QAccessible::queryAccessibleInterface(Find<QPlainTextEdit>(memo));
        ASSERT_NE(box, nullptr) << memo;
        EXPECT_EQ(box->role(), QAccessible::EditableText) << memo;
        EXPECT_EQ(box->text(QAccessible::Name), name) << memo;
        // The window itself must be the parent, with no unnamed layer between it and the column.
        EXPECT_EQ(box->parent()->object(), &window) << memo;
    }
}

TEST_F(ServerWindowTest, IsLaidOutAsDeclared)
{
    EXPECT_EQ(window.objectName(), QStringLiteral("frmServer"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("メッセンジャーサーバー"));
    EXPECT_EQ(window.size(), QSize(458, 263));
    EXPECT_EQ(window.pos(), QPoint(205, 109));
    EXPECT_EQ(window.font().pixelSize(), 12);
    EXPECT_EQ(window.font().families().value(0), QStringLiteral("ＭＳ Ｐゴシック"));

    ExpectLaidOut(window, {{"btnOpen", {8, 8}, {75, 25}, "開始"},
                           {"btnClose", {88, 8}, {75, 25}, "終了"},
                           {"memDateTime", {8, 40}, {113, 217}},
                           {"memUserStatus", {128, 40}, {193, 217}},
                           {"memUserID", {328, 40}, {121, 217}}});
    EXPECT_TRUE(Find<QPushButton>("btnOpen")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnClose")->isEnabled());
    for (const char* memo : {"memDateTime", "memUserStatus", "memUserID"}) {
        auto* edit = Find<QPlainTextEdit>(memo);
        EXPECT_FALSE(edit->isReadOnly()) << memo;
        // Without wrapping, a line of text takes one row, and the columns rely on that to stay
        // level.
        EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap) << memo;
        EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << memo;
        EXPECT_TRUE(edit->toPlainText().isEmpty()) << memo;
    }

    const QStringList controls{"btnOpen", "btnClose", "memUserStatus", "memDateTime", "memUserID"};
    QStringList order;
    QWidget* widget = Find<QPushButton>("btnOpen");
    // The focus chain is a ring that may hold other widgets too, so names outside the list are
    // skipped. Were a control missing from the ring, the walk would come round to btnOpen again
    // and add it twice; the loop would still end at five names and the comparison would fail.
    for (; order.size() < controls.size(); widget = widget->nextInFocusChain()) {
        if (controls.contains(widget->objectName()))
            order.append(widget->objectName());
    }
    EXPECT_EQ(order, controls);

    // A larger window must leave the column where it was and at its old size.
    window.resize(800, 600);
    ExpectLaidOut(window, {{"memUserID", {328, 40}, {121, 217}}});
}

// Line n of the time column belongs to line n of the events: a stamp with a two-digit hour
// must take one row, and rows must be equally high in all three columns.
TEST_F(ServerWindowTest, ATimeStampTakesOneRowBesideItsEvent)
{
    auto* memDateTime = Find<QPlainTextEdit>("memDateTime");
    auto* memUserStatus = Find<QPlainTextEdit>("memUserStatus");
    auto* memUserID = Find<QPlainTextEdit>("memUserID");
    const QDateTime evening(QDate(2026, 12, 15), QTime(23, 59, 58));
    // The stamp is formatted for a locale, so its width is tried in three of them. The first,
    // ja_JP, is the one whose text is checked below.
    for (const char* locale : {"ja_JP", "en_US", "de_DE"}) {
        memDateTime->appendPlainText(TimeStamp::format(evening, QLocale(QLatin1String(locale))));
        memUserStatus->appendPlainText(QStringLiteral("太郎さんがログインしました。"));
        memUserID->appendPlainText(QStringLiteral("太郎"));
    }
    ASSERT_EQ(memDateTime->document()->firstBlock().text(), QStringLiteral("2026/12/15 23:59:58"));
    for (int line = 0; line < memDateTime->blockCount(); ++line) {
        const QTextBlock stamp = memDateTime->document()->findBlockByNumber(line);
        const qreal rowHeight = RowHeight(memDateTime, stamp);
        // The block's layout has lines to count only once it has been laid out, which RowHeight
        // has just done, so the two calls must keep this order.
        EXPECT_EQ(stamp.layout()->lineCount(), 1) << stamp.text().toStdString();
        for (QPlainTextEdit* column : {memUserStatus, memUserID}) {
            const QTextBlock beside = column->document()->findBlockByNumber(line);
            EXPECT_DOUBLE_EQ(RowHeight(column, beside), rowHeight) << beside.text().toStdString();
        }
    }
}

// Events of any length keep their stamps beside them, at the program's size and at twice it:
// every event is one row, and one cut at the column's edge shows whole in its tool tip.
TEST_F(ServerWindowTest, EveryStampStaysLevelWithItsEventWhateverItsLength)
{
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    // The third name is there to be cut: 40 full-width characters at 12 pixels need about 480, and
    // the column is 193 wide.
    const QStringList names{QStringLiteral("総務部 佐々木"), QStringLiteral("太郎"),
                            QString(40, QChar(u'長')), QStringLiteral("b")};
    std::vector<std::unique_ptr<WirePeer>> peers;
    QByteArray members;
    for (const QString& name : names) {
        // Each peer must see all names so far, in the order of login and with a comma after each,
        // so the logins run one after another.
        members += Cp932::fromUnicode(name) + ",";
        peers.push_back(std::make_unique<WirePeer>(8139));
        ASSERT_TRUE(peers.back()->logIn(Cp932::fromUnicode(name), members));
    }
    auto* memDateTime = Find<LogColumn>("memDateTime");
    auto* memUserStatus = Find<LogColumn>("memUserStatus");
    ASSERT_EQ(memUserStatus->blockCount(), 1 + names.size());

    const auto rowOf = [](LogColumn* column, int line) {
        return column->rowOf(column->document()->findBlockByNumber(line));
    };
    const QString longEvent = names[2] + QStringLiteral("さんがログインしました。");
    ASSERT_EQ(Lines("memUserStatus").at(3), longEvent);
    EXPECT_EQ(memUserStatus->toolTipAt(rowOf(memUserStatus, 3).center().toPoint()), longEvent);
    EXPECT_EQ(memUserStatus->toolTipAt(rowOf(memUserStatus, 2).center().toPoint()), QString());

    // The font changes while the lines are already there, so both columns have to lay out their
    // existing rows again and still agree at 24 pixels.
    for (int pixels : {12, 24}) {
        for (LogColumn* column : {memDateTime, memUserStatus}) {
            QFont font = column->font();
            font.setPixelSize(pixels);
            column->setFont(font);
        }
        for (int line = 0; line < memUserStatus->blockCount(); ++line) {
            const QRectF event = rowOf(memUserStatus, line);
            const QRectF stamp = rowOf(memDateTime, line);
            EXPECT_EQ(event.top(), stamp.top()) << pixels << " px, line " << line;
            EXPECT_EQ(event.height(), stamp.height()) << pixels << " px, line " << line;
        }
    }
}

// Enter on a focused button presses it, as Space does.
struct KeyCase {
    const char* button;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

// Names the key along with its modifiers, so a failure tells Return from the keypad's Enter.
void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.button << " " << QKeySequence(c.key | c.modifiers).toString().toStdString();
}

class ServerButtonKeyTest : public ServerWindowTest,
                            public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ServerButtonKeyTest, PressesTheFocusedButton)
{
    // A widget gets the keyboard focus only in an active window, so the test waits for that before
    // it calls setFocus.
    window.activateWindow();
    ASSERT_TRUE(WaitActive(window));
    // btnClose is disabled until the server runs, and a disabled button takes neither focus nor
    // keys. The view makes this a comparison of characters, not of pointers.
    if (GetParam().button == QByteArrayView("btnClose"))
        Find<QPushButton>("btnOpen")->click();
    auto* button = Find<QPushButton>(GetParam().button);
    QSignalSpy clicked(button, &QPushButton::clicked);
    button->setFocus();
    QTest::keyClick(button, GetParam().key, GetParam().modifiers);
    // Exactly one click: the press and the release of the key must not each count.
    EXPECT_EQ(clicked.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ServerButtonKeyTest,
                         ::testing::Values(KeyCase{"btnOpen", Qt::Key_Return, Qt::NoModifier},
                                           KeyCase{"btnOpen", Qt::Key_Enter, Qt::KeypadModifier},
                                           KeyCase{"btnClose", Qt::Key_Return, Qt::NoModifier},
                                           KeyCase{"btnClose", Qt::Key_Enter, Qt::KeypadModifier}));

TEST_F(ServerWindowTest, TabMovesOnFromTheLogColumnsInTheirOrder)
{
    window.activateWindow();
    ASSERT_TRUE(WaitActive(window));
    // Starts at the first column; after the last one the focus wraps round to btnOpen.
    const QList<const char*> order{"memUserStatus", "memDateTime", "memUserID", "btnOpen"};
    Find<QWidget>(order.front())->setFocus();
    for (qsizetype next = 1; next < order.size(); ++next) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>(order[next])) << order[next];
    }
    // The columns are editable, so a Tab they took as input would leave a tab character in their
    // text.
    for (const char* memo : {"memUserStatus", "memDateTime", "memUserID"})
        EXPECT_TRUE(Find<QPlainTextEdit>(memo)->toPlainText().isEmpty()) << memo;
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
    ASSERT_TRUE(taro.logIn(Sjis(QStringLiteral("太郎")), Sjis(QStringLiteral("太郎")) + ","));
    // Read without a further wait: once the peer has its member list, the window must already show
    // the login.
    EXPECT_EQ(Lines("memUserID"), QStringList{QStringLiteral("太郎")});
    EXPECT_EQ(Lines("memUserStatus").back(), QStringLiteral("太郎さんがログインしました。"));
    // One stamp for the start and one for the login.
    EXPECT_EQ(Lines("memDateTime").size(), 2);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(ServerWindowTest, StopClosesEveryConnectionWithoutLogoutLines)
{
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    WirePeer taro(8139);
    WirePeer hanako(8139);
    ASSERT_TRUE(taro.logIn("taro", "taro,"));
    ASSERT_TRUE(hanako.logIn("hanako", "taro,hanako,"));

    QTest::mouseClick(Find<QPushButton>("btnClose"), Qt::LeftButton);
    EXPECT_TRUE(taro.waitClosed());
    EXPECT_TRUE(hanako.waitClosed());
    EXPECT_FALSE(window.isVisible());
    // The start and two logins make three lines; stopping adds none, neither for itself nor for
    // the clients it cuts off.
    EXPECT_EQ(Lines("memUserStatus").size(), 3);
    EXPECT_FALSE(Lines("memUserStatus").join(QString()).contains(QStringLiteral("ログアウト")));
}

// The socket error report as it was, then what to do about it: another server holds the port.
TEST_F(ServerWindowTest, ATakenPortShowsTheSocketErrorAndStartCanBePressedAgain)
{
    // On the heap so that it can be deleted halfway through the test, which frees the port for the
    // second press.
    auto* occupant = new QTcpServer;
    // Holding the port on the loopback address alone is enough to make the core's bind fail.
    ASSERT_TRUE(occupant->listen(QHostAddress::LocalHost, 8139));
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0].kind, ModalMessage::Kind::Error);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Windows ソケットエラー： ")));
    // 98 is EADDRINUSE on Linux.
    EXPECT_TRUE(boxes[0].text.endsWith(QStringLiteral("(98) [API 'bind'].")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[1].kind, ModalMessage::Kind::Message);
    EXPECT_TRUE(boxes[1].text.startsWith(
        QStringLiteral("ポート 8139 は別のプログラム（たとえばコンソール版のサーバー kivoservd）")))
        << boxes[1].text.toStdString();
    EXPECT_TRUE(boxes[1].text.contains(QStringLiteral("「sudo systemctl stop kivoservd」")));
    EXPECT_EQ(boxes[0].parent, &window);
    EXPECT_EQ(boxes[1].parent, &window);
    // A failed start logs nothing and leaves the buttons as they were, so btnOpen can be pressed
    // again.
    EXPECT_TRUE(Lines("memUserStatus").isEmpty());
    EXPECT_TRUE(Find<QPushButton>("btnOpen")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnClose")->isEnabled());

    delete occupant;
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    // Still the two boxes of the first attempt: a start that succeeds raises none.
    EXPECT_EQ(boxes.size(), 2);
    EXPECT_TRUE(window.core().isListening());
}

// A failure with the port free, here no descriptor left for the socket, has no advice.
TEST_F(ServerWindowTest, AnotherStartFailureShowsOnlyTheSocketError)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor, so every number below it is in use. Closing it again
    // leaves just that number as the next to be given out.
    const int nextFree = ::dup(0);
    ASSERT_GE(nextFree, 0);
    ::close(nextFree);
    rlimit exhausted = saved;
    // Descriptors must be below the soft limit. If the next free one is 12, a limit of 12 lets 0
    // to 11 stay open and refuses the next socket. The hard limit is left alone, so the soft one
    // can be raised again.
    exhausted.rlim_cur = rlim_t(nextFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    // Only the click runs under the lowered limit. It is put back before any check, because a
    // failed ASSERT returns from the test at once and would leave the process short of
    // descriptors.
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].kind, ModalMessage::Kind::Error);
    // 24 is EMFILE, the error for a process with no descriptor left.
    EXPECT_TRUE(boxes[0].text.endsWith(QStringLiteral("(24) [API 'socket'].")))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(Find<QPushButton>("btnOpen")->isEnabled());
}

TEST_F(ServerWindowTest, AConnectionErrorShowsTheClientErrorThenTheSocketError)
{
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    WirePeer taro(8139);
    ASSERT_TRUE(taro.logIn("taro", "taro,"));
    RawPeer vanishing(8139);
    vanishing.send("CONNECT gone");
    // Waits until the login has reached the other client. A reset before that could hit a
    // connection with no user yet, and there would be no name to log out.
    ASSERT_TRUE(taro.waitFor("IN taro,gone,"));
    vanishing.reset();

    ASSERT_TRUE(WaitUntil([&] { return boxes.size() == 2; }));
    EXPECT_EQ(boxes[0].kind, ModalMessage::Kind::Message);
    EXPECT_EQ(boxes[0].text, QStringLiteral("サーバー　クライアントエラー"));
    EXPECT_EQ(boxes[1].kind, ModalMessage::Kind::Error);
    // 104 is ECONNRESET, here met while receiving.
    EXPECT_TRUE(boxes[1].text.endsWith(QStringLiteral("(104) [API 'recv'].")));
    // Both stay with the server's window, not wherever the desktop would put them.
    EXPECT_EQ(boxes[0].parent, &window);
    EXPECT_EQ(boxes[1].parent, &window);
    // The failed client leaves the member list and gets its logout line, just as one that left by
    // itself would.
    EXPECT_EQ(Lines("memUserID"), QStringList{QStringLiteral("taro")});
    EXPECT_EQ(Lines("memUserStatus").back(), QStringLiteral("goneさんがログアウトしました。"));
}

// The operator is away while the first box shows: the rest of the burst comes in meanwhile.
// The repeats fold in windows of 100 ms instead of a second.
TEST_F(ServerWindowTest, ABurstOfFailuresShowsOnePairOfBoxesAndLogsTheRest)
{
    // Set before the start, so that the whole burst runs under the small limits.
    ASSERT_TRUE(window.core().setLimits(SmallLimits()));
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    WirePeer watcher(8139);
    ASSERT_TRUE(watcher.logIn("w", "w,"));
    constexpr int Failing = 8;
    std::vector<std::unique_ptr<RawPeer>> peers;
    QByteArray members = "w,";
    // One login at a time, so the expected list is known at each step: after p2 it is
    // "w,p0,p1,p2,".
    for (int i = 0; i < Failing; ++i) {
        const QByteArray name = "p" + QByteArray::number(i);
        members += name + ",";
        peers.push_back(std::make_unique<RawPeer>(8139));
        peers.back()->send("CONNECT " + name);
        ASSERT_TRUE(watcher.waitFor("IN " + members)) << i;
    }

    // The first failure has its boxes; the identical ones after it are folded into lines
    // that count them, at most one a second.
    const QString errorPrefix = QStringLiteral("サーバー　クライアントエラー　");
    // Captures the count at the end of a folded line, the number of failures that line stands for.
    const QRegularExpression folded(QStringLiteral("（同じエラー (\\d+) 件）$"));
    const auto errorLines = [&] { return Lines("memUserStatus").filter(errorPrefix); };
    // Failures told so far: the boxed one, each first of its own text (a reset may fail a
    // send or a receive) and the counts of the folded lines.
    const auto toldFailures = [&] {
        // Starts at 1 for the failure that had the boxes and so has no line. Eight failures of one
        // text could give folded lines of 3 and 4, and 1 + 3 + 4 = 8; a line without a count adds
        // 1.
        int count = 1;
        for (const QString& line : errorLines()) {
            const QRegularExpressionMatch match = folded.match(line);
            count += match.hasMatch() ? match.captured(1).toInt() : 1;
        }
        return count;
    };
    // How many boxes are open at this moment; deepest keeps the highest value, which would reach 2
    // if a box came up while another was still showing.
    int depth = 0;
    int deepest = 0;
    bool chatFlowed = false;
    // Takes the place of the fixture's interceptor, and holds the first box open until the whole
    // burst has been told.
    ModalMessage::setInterceptor([&](ModalMessage::Kind kind, const QString& text, QWidget*) {
        boxes.append({kind, text});
        deepest = std::max(deepest, ++depth);
        if (boxes.size() == 1) {
            // WaitUntil keeps the server at work while the box is open, so the other failures
            // arrive and are logged from within this call.
            EXPECT_TRUE(WaitUntil([&] { return toldFailures() == Failing; }));
            // A chat message must still make the round trip while the operator has a box in front
            // of them.
            watcher.send("MSG still here");
            chatFlowed = watcher.waitFor("SEND w: still here");
        }
        --depth;
    });
    // All peers are reset without a wait in between, so the failures come as one burst.
    for (auto& peer : peers)
        peer->reset();
    ASSERT_TRUE(WaitUntil([&] { return boxes.size() == 2; }));
    EXPECT_EQ(deepest, 1);
    EXPECT_TRUE(chatFlowed);
    EXPECT_EQ(boxes[0].text, QStringLiteral("サーバー　クライアントエラー"));
    EXPECT_EQ(boxes[1].kind, ModalMessage::Kind::Error);
    const QStringList logged = errorLines();
    EXPECT_EQ(toldFailures(), Failing);
    EXPECT_LE(logged.size(), 4) << "a line for each text, and one a second for its repeats";
    // Lines without a count are the first of their text. A reset has two possible texts, for a
    // failed send and a failed receive; one of them went to the boxes, so at most one such line
    // remains.
    EXPECT_LE(logged.size() - logged.filter(folded).size(), 1) << "one text had the boxes";
    for (const QString& line : logged)
        EXPECT_TRUE(line.contains(QStringLiteral("Connection reset by peer (104)")))
            << line.toStdString();
    // Folding applies to the errors alone: each of the eight users still has a logout line of
    // their own.
    EXPECT_EQ(Lines("memUserStatus").filter(QStringLiteral("ログアウト")).size(), Failing);
    // Folded lines carry a stamp too, or the two columns would drift apart.
    EXPECT_EQ(Lines("memDateTime").size(), Lines("memUserStatus").size());
    EXPECT_EQ(Lines("memUserID"), QStringList{QStringLiteral("w")});

    // Once a repeat window has passed without the failure, the next one has boxes of its own
    // again.
    ASSERT_TRUE(WaitUntil([&] { return window.core().repeats().watched() == 0; }));
    RawPeer late(8139);
    late.send("CONNECT late");
    ASSERT_TRUE(watcher.waitFor("IN w,late,"));
    late.reset();
    ASSERT_TRUE(WaitUntil([&] { return boxes.size() == 4; }));
    // Gives a surplus box the chance to come up before the boxes are counted again.
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.size(), 4);
    // The new failure was told by its boxes, so the log gains no error line.
    EXPECT_EQ(errorLines(), logged);
}

// The window lays out no more of an event or a name than a few hundred characters, however
// long the name a peer sends (this one is 65,000 control bytes, four times that escaped).
TEST_F(ServerWindowTest, ALongEventOrNameShowsCutAndNoPaneHoldsItWhole)
{
    const QString name = VisibleText::escape(QString(65000, QChar(0x01)));
    const QString event = name + QStringLiteral("さんがログインしました。");
    // The signals are emitted directly, so the length reaches the window without a login that
    // other limits might turn away.
    emit window.core().eventLogged(QStringLiteral("2026/12/15 9:05:07"), event);
    emit window.core().membersChanged({QStringLiteral("taro"), name});

    const QString shownEvent = Lines("memUserStatus").value(0);
    EXPECT_LE(shownEvent.size(), 300);
    EXPECT_TRUE(shownEvent.endsWith(QStringLiteral("…")));
    // Without the ellipsis at its end, what is shown must be an unchanged beginning of the event.
    EXPECT_TRUE(event.startsWith(shownEvent.chopped(1)));
    const QStringList shownNames = Lines("memUserID");
    ASSERT_EQ(shownNames.size(), 2);
    EXPECT_EQ(shownNames[0], QStringLiteral("taro"));
    EXPECT_LE(shownNames[1].size(), 300);
    EXPECT_TRUE(shownNames[1].endsWith(QStringLiteral("…")));
    // toPlainText returns the whole document, so text that was kept but merely not visible would
    // count here. The names column can reach 4 + 1 + 300 = 305 characters.
    for (const char* memo : {"memDateTime", "memUserStatus", "memUserID"})
        EXPECT_LT(Find<QPlainTextEdit>(memo)->toPlainText().size(), 1000) << memo;
}

// A host redialling a full table makes events without end: the columns keep the latest
// 10,000, dropping the oldest stamp and event together, and a cut line still has its tip.
TEST_F(ServerWindowTest, TheLogKeepsTheLatestTenThousandEventsLevelInBothColumns)
{
    constexpr int Events = 10050;
    // Only the last event gets the tail, so that a cut line stands at the very end, after the old
    // ones were dropped.
    const QString longTail(200, QChar(u'長'));
    for (int i = 0; i < Events; ++i)
        emit window.core().eventLogged(QStringLiteral("s%1").arg(i),
                                       QStringLiteral("e%1").arg(i) +
                                           (i == Events - 1 ? longTail : QString()));
    auto* memDateTime = Find<LogColumn>("memDateTime");
    auto* memUserStatus = Find<LogColumn>("memUserStatus");
    ASSERT_EQ(memDateTime->blockCount(), 10000);
    ASSERT_EQ(memUserStatus->blockCount(), 10000);
    const QStringList stamps = Lines("memDateTime");
    const QStringList events = Lines("memUserStatus");
    EXPECT_EQ(stamps.front(), QStringLiteral("s50"));
    EXPECT_EQ(events.front(), QStringLiteral("e50"));
    EXPECT_EQ(stamps.back(), QStringLiteral("s10049"));
    EXPECT_EQ(events.back(), QStringLiteral("e10049") + longTail);
    for (int line = 0; line < 10000; line += 999)
        EXPECT_EQ(stamps[line].mid(1), events[line].mid(1).left(stamps[line].size() - 1)) << line;

    // The last row is where a shift left behind by the dropped lines would show.
    const QTextBlock last = memUserStatus->document()->lastBlock();
    const QRectF eventRow = memUserStatus->rowOf(last);
    const QRectF stampRow = memDateTime->rowOf(memDateTime->document()->lastBlock());
    EXPECT_EQ(eventRow.top(), stampRow.top());
    EXPECT_EQ(eventRow.height(), stampRow.height());
    EXPECT_EQ(memUserStatus->toolTipAt(eventRow.center().toPoint()), events.back());
}

TEST_F(ServerWindowTest, ControlCharactersInANameAreShownVisiblyOnOneLine)
{
    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    WirePeer peer(8139);
    // The list sent back carries the name just as the peer sent it; the visible form is for the
    // window alone.
    ASSERT_TRUE(peer.logIn(ControlName(), ControlName() + ","));

    EXPECT_EQ(Lines("memUserStatus"),
              QStringList({QStringLiteral("コネクション開始"),
                           ControlNameShown() + QStringLiteral("さんがログインしました。")}));
    // A line break taken literally from a name would add a row to one column and put later stamps
    // beside the wrong events.
    EXPECT_EQ(Lines("memDateTime").size(), 2);
    EXPECT_EQ(Lines("memUserID"), QStringList{ControlNameShown()});
}

} // namespace
