/*
 * Sends key events to the client's windows and queries their accessibility interfaces. The first
 * test reads names and roles from windows that are never shown. PaneKeysTest fills the panes of a
 * main window by hand, without a server, and follows focus, scrolling and the clipboard;
 * PaneServerTest logs that window in to a server in the same process and lets other clients cause
 * messages, arrivals and departures. Activation and network traffic come through the event loop,
 * so the fixtures wait for the visible result before a test goes on.
 */
#include "ArrivalNotice.h"
#include "ChatClient.h"
#include "Controls.h"
#include "IPinput.h"
#include "MessagePane.h"
#include "Printers.h"
#include "ServerCore.h"
#include "UserOption.h"
#include "UserSettings.h"
#include "Waits.h"
#include "main.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <functional>

// The client's windows as a keyboard or screen-reader user meets them.
namespace {

// The interface stays Qt's own, so callers must not delete it. A null one is reported here with
// the object's name but still returned, because EXPECT does not stop the caller.
QAccessibleInterface* Accessible(QObject* object)
{
    QAccessibleInterface* found = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(found, nullptr) << object->objectName().toStdString();
    return found;
}

// The name a screen reader says for each box; a dialog's label also points at its box.
TEST(ClientAccessibleNames, EveryBoxHasTheNameOfWhatItHolds)
{
    // Locals are destroyed in reverse order, so the folder outlives the settings and the dialogs
    // built on them.
    QTemporaryDir folder;
    const UserSettings settings(folder.path(), folder.path());
    TfrmKivo frmKivo;
    TfrmIPInput frmIPInput(settings);
    TfrmUserOption frmUserOption(settings, &frmKivo);
    struct Case {
        QWidget* window;
        // Object name, looked up inside the window: txtIP and txtUserID exist in both dialogs, so
        // the name alone would not tell them apart.
        const char* box;
        QAccessible::Role role;
        QString name;
        // Object name of the QLabel whose buddy must be the box; nullptr skips that check.
        const char* label;
    };
    const Case cases[] = {
        {&frmKivo, "txtInput", QAccessible::EditableText, QStringLiteral("入力"), nullptr},
        {&frmKivo, "memMessage", QAccessible::EditableText, QStringLiteral("メッセージ"), nullptr},
        {&frmKivo, "memMember", QAccessible::List, QStringLiteral("メンバー"), nullptr},
        {&frmIPInput, "txtIP", QAccessible::EditableText, QStringLiteral("サーバーIP"), "Label1"},
        {&frmIPInput, "txtUserID", QAccessible::EditableText, QStringLiteral("ユーザID"), "Label2"},
        {&frmUserOption, "txtIP", QAccessible::EditableText, QStringLiteral("サーバーIP"),
         "Label2"},
        {&frmUserOption, "txtUserID", QAccessible::EditableText, QStringLiteral("ユーザID"),
         "Label3"},
    };
    for (const Case& c : cases) {
        // Tells which row of the table failed, as the assertions are the same for all rows.
        const std::string where = c.window->objectName().toStdString() + "." + c.box;
        auto* box = Find<QWidget>(*c.window, c.box);
        QAccessibleInterface* accessible = Accessible(box);
        // Ends the test before the null pointer would be used in the next lines.
        ASSERT_NE(accessible, nullptr) << where;
        EXPECT_EQ(accessible->role(), c.role) << where;
        EXPECT_EQ(accessible->text(QAccessible::Name), c.name) << where;
        if (c.label) {
            // Comparing pointers also catches a label that is tied to the wrong box.
            EXPECT_EQ(Find<QLabel>(*c.window, c.label)->buddy(), box) << where;
        }
    }
    EXPECT_EQ(Accessible(&frmKivo)->role(), QAccessible::Window);
    EXPECT_EQ(Accessible(&frmIPInput)->role(), QAccessible::Dialog);
}

// The main window alone, shown and active, its message pane taller than the window.
class PaneKeysTest : public ::testing::Test {
protected:
    // Leaves the window active with the focus in the input line, the state the key tests start
    // from. A wait that fails here is fatal, and gtest then skips the test body, so no keys go to
    // an inactive window.
    void SetUp() override
    {
        for (int line = 0; line < 200; ++line)
            memMessage->addLine(QStringLiteral("user: line %1").arg(line));
        memMember->addItems({QStringLiteral("太郎"), QStringLiteral("花子")});
        window.show();
        window.activateWindow();
        ASSERT_TRUE(WaitActive(window));
        input->setFocus();
        ASSERT_TRUE(WaitUntil([this] { return input->hasFocus(); }));
    }
    // Asks the application instead of a given widget, so keys sent to the result go where a user's
    // would.
    QWidget* Focused() const { return QApplication::focusWidget(); }

    // Has to stay the first member: the pointers below are looked up in it as they are
    // initialised, in order of declaration, and the window keeps ownership of what they point to.
    TfrmKivo window;
    QLineEdit* input = Find<QLineEdit>(window, "txtInput");
    MessagePane* memMessage = Find<MessagePane>(window, "memMessage");
    QListWidget* memMember = Find<QListWidget>(window, "memMember");
    QScrollBar* bar = memMessage->verticalScrollBar();
};

// Each key moves the pane from where the one before left it, by the pane's page at that
// place; what is typed stays as it is.
TEST_F(PaneKeysTest, PagingKeysInTheInputLineScrollTheMessagePane)
{
    // An unsent draft with the caret in its middle shows if a paging key types, deletes or moves
    // the caret.
    QTest::keyClicks(input, QStringLiteral("half"));
    input->setCursorPosition(2);
    // With less room, two pages up from the bottom would stop at the top, and a step of the wrong
    // size could go unnoticed.
    ASSERT_GT(bar->maximum(), 2 * bar->pageStep()) << "the pane must be taller than two pages";
    ASSERT_EQ(bar->value(), bar->maximum());
    enum Move { PageUp, PageDown, Top, Bottom };
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Move move;
    };
    // From the bottom: two pages up, one down, then to the top. The PageUp there has nowhere to go
    // and must stay at 0, which is the qMax(0, before - page) below. Then one page down and back
    // to the bottom.
    const Step steps[] = {
        {Qt::Key_PageUp, Qt::NoModifier, PageUp},     {Qt::Key_PageUp, Qt::NoModifier, PageUp},
        {Qt::Key_PageDown, Qt::NoModifier, PageDown}, {Qt::Key_Home, Qt::ControlModifier, Top},
        {Qt::Key_PageUp, Qt::NoModifier, PageUp},     {Qt::Key_PageDown, Qt::NoModifier, PageDown},
        {Qt::Key_End, Qt::ControlModifier, Bottom},
    };
    for (const Step& step : steps) {
        const std::string key = QKeySequence(step.key | step.modifiers).toString().toStdString();
        // Position and page are read before the key is sent, because the expected place is
        // reckoned from them and both may be different afterwards.
        const int before = bar->value();
        const int page = bar->pageStep();
        QTest::keyClick(input, step.key, step.modifiers);
        // The pane counts in lines and fits its page to the lines at the new place.
        if (step.move == Top)
            EXPECT_EQ(bar->value(), 0) << key;
        else if (step.move == Bottom)
            EXPECT_EQ(bar->value(), bar->maximum()) << key;
        else if (step.move == PageUp)
            EXPECT_NEAR(bar->value(), qMax(0, before - page), 1) << key;
        else
            EXPECT_NEAR(bar->value(), qMin(bar->maximum(), before + page), 1) << key;
        // The pane scrolls without taking the focus, so the user can go on typing.
        EXPECT_EQ(Focused(), input) << key;
        EXPECT_EQ(input->text(), QStringLiteral("half")) << key;
        EXPECT_EQ(input->cursorPosition(), 2) << key;
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::keyClick(input, Qt::Key_PageUp);
    // One page up from the bottom lies between both ends, so a jump to either end by the plain
    // Home below would show.
    ASSERT_LT(bar->value(), bar->maximum());
    const int scrolled = bar->value();
    QTest::keyClick(input, Qt::Key_Home);
    EXPECT_EQ(input->cursorPosition(), 0) << "Home alone stays the input line's";
    EXPECT_EQ(bar->value(), scrolled);
}

// The round is input line, message pane, member list. Each key goes to whichever widget has the
// focus, so F6 is tried from all three in both directions.
TEST_F(PaneKeysTest, F6CyclesThePanesAndShiftF6GoesBack)
{
    struct Step {
        Qt::KeyboardModifiers modifiers;
        QWidget* focused;
    };
    const Step steps[] = {
        {Qt::NoModifier, memMessage},   {Qt::NoModifier, memMember},     {Qt::NoModifier, input},
        {Qt::ShiftModifier, memMember}, {Qt::ShiftModifier, memMessage}, {Qt::ShiftModifier, input},
    };
    for (const Step& step : steps) {
        QTest::keyClick(Focused(), Qt::Key_F6, step.modifiers);
        // Fatal, since the next key would otherwise start from the wrong pane and fail for that
        // reason alone.
        ASSERT_EQ(Focused(), step.focused) << step.focused->objectName().toStdString();
    }
    // Tab keeps to the input line and its button.
    QTest::keyClicks(input, QStringLiteral("x")); // enables the button
    QTest::keyClick(input, Qt::Key_Tab);
    EXPECT_EQ(Focused(), Find<QWidget>(window, "btnInput"));
    QTest::keyClick(Focused(), Qt::Key_Tab);
    EXPECT_EQ(Focused(), input);
}

// A QLineEdit selects its whole text when the focus arrives by Tab or by a shortcut, and the next
// key would then replace the draft. The caret at 3 stands after きょう, so the x typed after the
// round trip must land before は.
TEST_F(PaneKeysTest, TheDraftComesBackUnselectedWithItsCaretEitherWayRound)
{
    for (const Qt::KeyboardModifiers direction : {Qt::NoModifier, Qt::ShiftModifier}) {
        // Set anew for each direction, because the pass before has typed an x into the draft.
        input->setText(QStringLiteral("きょうはごご"));
        input->setCursorPosition(3);
        // Three presses make one full round, whichever way it goes.
        for (int pane = 0; pane < 3; ++pane)
            QTest::keyClick(Focused(), Qt::Key_F6, direction);
        ASSERT_EQ(Focused(), input);
        EXPECT_FALSE(input->hasSelectedText());
        EXPECT_EQ(input->cursorPosition(), 3);
        QTest::keyClicks(input, QStringLiteral("x"));
        EXPECT_EQ(input->text(), QStringLiteral("きょうxはごご"));
    }
}

TEST_F(PaneKeysTest, ALineOfEachPaneCanBeSelectedAndCopiedWithTheKeyboard)
{
    // Text left on the clipboard by an earlier test could otherwise pass for a copy made here.
    QApplication::clipboard()->clear();
    QTest::keyClick(input, Qt::Key_F6);
    ASSERT_EQ(Focused(), memMessage);
    // The caret starts on the newest line.
    QTest::keyClick(memMessage, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(memMessage, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user: line 199"));
    QTest::keyClick(memMessage, Qt::Key_Up);
    QTest::keyClick(memMessage, Qt::Key_Home);
    QTest::keyClick(memMessage, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(memMessage, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user: line 198"));

    QTest::keyClick(memMessage, Qt::Key_F6);
    ASSERT_EQ(Focused(), memMember);
    // A single Down is expected to reach 花子, the second member, so the first row must already be
    // current when F6 enters the list.
    QTest::keyClick(memMember, Qt::Key_Down);
    QTest::keyClick(memMember, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("花子"));
}

TEST_F(PaneKeysTest, SeveralMembersAreCopiedOnePerLineInTheListsOrder)
{
    // With a third member, copying everything differs from copying the two-row range in the last
    // step.
    memMember->addItem(QStringLiteral("次郎"));
    memMember->setFocus();
    struct Step {
        QKeyCombination key;
        QString copied;
    };
    // Each step starts from the selection the one before left. Ctrl+A takes all three, Down leaves
    // 花子 alone, and Shift+Up extends from there to 太郎. That last range is made from the bottom up,
    // yet 太郎 is copied first.
    const Step steps[] = {
        {Qt::ControlModifier | Qt::Key_A, QStringLiteral("太郎\n花子\n次郎")},
        {Qt::NoModifier | Qt::Key_Down, QStringLiteral("花子")},
        {Qt::ShiftModifier | Qt::Key_Up, QStringLiteral("太郎\n花子")},
    };
    for (const Step& step : steps) {
        QTest::keyClick(memMember, step.key.key(), step.key.keyboardModifiers());
        QTest::keyClick(memMember, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), step.copied) << step.copied.toStdString();
    }
}

// taro's window, logged in to a server on a free port where hanako chats.
class PaneServerTest : public ::testing::Test {
protected:
    // Logs taro in before hanako, which gives the member list the order that the test of the long
    // name relies on.
    void SetUp() override
    {
        // Port 0 lets the system choose, so runs side by side do not collide; the clients then ask
        // the server for the number it got.
        ASSERT_TRUE(server.start(0));
        window.client().open(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), server.port());
        ASSERT_TRUE(WaitUntil([this] { return window.client().isConnected(); }));
        // She joins before the window is shown, so her arrival is not announced and a test can
        // still find the notice hidden.
        Join(hanako, QStringLiteral("hanako"));
        window.show();
        window.activateWindow();
        ASSERT_TRUE(WaitActive(window));
    }
    // Returns when the name stands in taro's member list, not merely when the new client is
    // connected, so the window's reaction can be checked straight after. A timeout is recorded as
    // a failure but leaves only this helper; the calling test runs on.
    void Join(ChatClient& who, const QString& name)
    {
        who.open(QStringLiteral("127.0.0.1"), name, server.port());
        ASSERT_TRUE(WaitUntil([&] { return Lines(window, "memMember").contains(name); }));
    }
    void Say(const QString& text)
    {
        // Taken before sending, so that an earlier line cannot end the wait.
        const qsizetype before = window.client().messageLog().size();
        hanako.sendChat(text);
        ASSERT_TRUE(WaitUntil([&] { return window.client().messageLog().size() > before; }));
    }

    // Declared first and so destroyed last, after the clients that are connected to it.
    ServerCore server;
    TfrmKivo window;
    ChatClient hanako;
};

// A screen reader speaks a notification as it is shown (AT-SPI's "showing" state; Qt
// tells it only where a screen reader listens, tests/gui reads it there).
TEST_F(PaneServerTest, ALineArrivingWhileTheUserTypesIsShownAsANotification)
{
    auto* input = Find<QLineEdit>(window, "txtInput");
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("typing"));
    auto* notice = Find<QWidget>(window, "arrivalNotice");
    EXPECT_FALSE(notice->isVisible()) << "nothing to tell yet";
    Say(QStringLiteral("こんにちは"));

    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(Accessible(notice)->role(), QAccessible::Notification);
    EXPECT_EQ(Accessible(notice)->text(QAccessible::Name), QStringLiteral("hanako: こんにちは"));
    // Hanging below the main window makes the notification part of that window for a screen
    // reader.
    EXPECT_EQ(Accessible(notice)->parent()->object(), &window);
    EXPECT_EQ(QApplication::focusWidget(), input);
    EXPECT_EQ(input->text(), QStringLiteral("typing"));
    // The notice has to be visible to count as shown, so it is kept to a single pixel instead of
    // being hidden.
    EXPECT_EQ(notice->size(), QSize(1, 1));
    EXPECT_EQ(window.childAt(0, 0), window.menuBar()) << "the notice takes no click";

    // In the background the desktop's notice speaks instead.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(WaitActive(other));
    Say(QStringLiteral("また後で"));
    // Say has returned, so また後で is in the log; the notice still holding the earlier line shows
    // that it was passed over.
    EXPECT_EQ(Accessible(notice)->text(QAccessible::Name), QStringLiteral("hanako: こんにちは"));
}

// Heard only while the user is here; the member list shows it, the message pane does not.
TEST_F(PaneServerTest, WhoCameAndWhoLeftIsShownAsTheSameNotification)
{
    auto* notice = Find<ArrivalNotice>(window, "arrivalNotice");
    notice->setInterval(std::chrono::milliseconds(50));
    const auto spoken = [&] { return Accessible(notice)->text(QAccessible::Name); };
    ChatClient sato;
    Join(sato, QStringLiteral("佐藤"));
    EXPECT_EQ(spoken(), QStringLiteral("佐藤さんが入室しました"));
    sato.close();
    // close() returns before the server has passed the departure on to taro's window, so the text
    // is waited for.
    EXPECT_TRUE(WaitUntil([&] { return spoken() == QStringLiteral("佐藤さんが退室しました"); }))
        << spoken().toStdString();

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(WaitActive(other));
    ChatClient jiro;
    Join(jiro, QStringLiteral("次郎"));
    // 次郎 is in the member list by now, so the old text means that his arrival was not announced,
    // not that it is still on its way.
    EXPECT_EQ(spoken(), QStringLiteral("佐藤さんが退室しました"));
    EXPECT_EQ(Lines(window, "memMessage"), QStringList());
}

TEST_F(PaneServerTest, ALongNameTakesOneRowCutShortWithTheWholeNameInItsTip)
{
    // The full-width blank and the middle dots are places where a list that wraps would break the
    // name into a second row.
    const QString longName = QStringLiteral("総務部　佐々木・経理部兼任・東京本社");
    ChatClient sasaki;
    Join(sasaki, longName);
    auto* memMember = Find<QListWidget>(window, "memMember");
    // Also fixes the rows used below: 1 is hanako, the short name to compare with, and 2 is the
    // long one.
    ASSERT_EQ(Lines(*memMember),
              (QStringList{QStringLiteral("taro"), QStringLiteral("hanako"), longName}));
    const QRect shortRow = memMember->visualItemRect(memMember->item(1));
    const QRect longRow = memMember->visualItemRect(memMember->item(2));
    EXPECT_EQ(longRow.height(), shortRow.height());
    // QRect::bottom() is the last pixel inside the rectangle: a row with top 0 and height 20 has
    // bottom 19, and the next row starts at 20.
    EXPECT_EQ(longRow.top(), shortRow.bottom() + 1) << "one row each, nothing between";
    // Guards the test itself: a name that fits the column would pass without ever being cut.
    ASSERT_GT(memMember->fontMetrics().horizontalAdvance(longName), memMember->viewport()->width())
        << "the name must be too long for the column";

    // Sending the event by hand spares the pointer and the hover delay. It goes to the viewport,
    // whose coordinates visualItemRect uses; the global position is for placing the tip.
    QHelpEvent hover(QEvent::ToolTip, longRow.center(),
                     memMember->viewport()->mapToGlobal(longRow.center()));
    QApplication::sendEvent(memMember->viewport(), &hover);
    EXPECT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), longName);
    // The tip belongs to the whole application and could otherwise still be up in a later test.
    QToolTip::hideText();
    EXPECT_EQ(Accessible(memMember)->child(2)->text(QAccessible::Name), longName)
        << "a screen reader hears the whole name";
}

} // namespace
