/*
 * Drives the client's windows through their widgets and checks layout, keys, chat, saving and
 * settings, with a real ServerCore in the same process where a connection is needed. Boxes raised
 * through ModalMessage are caught by an interceptor that records their text and parent, so no test
 * stops in one and a test can also assert that none came. What depends on the network or the
 * window system is awaited with WaitUntil and its relatives instead of being read at once. Two
 * parameterised fixtures extend the common one: one presses buttons by key, the other checks which
 * window owns each box.
 */
#include "About.h"
#include "ClientHarness.h"
#include "Controls.h"
#include "Files.h"
#include "IPinput.h"
#include "ModalMessage.h"
#include "Printers.h"
#include "ServerCore.h"
#include "TimeStamp.h"
#include "UserOption.h"
#include "UserSettings.h"
#include "Waits.h"
#include "main.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Runs in a network namespace of its own: the client always connects to port 8139.
namespace {

// Common ground of the window tests: a temporary folder that stands for the program's folder, the
// settings in it, and the record of the boxes shown. Each test gets a new fixture, so the lists
// start empty and a test may compare them whole.
class ClientWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before a test builds its windows, so a box raised while one is being
        // constructed is recorded too.
        ModalMessage::setInterceptor(
            [this](ModalMessage::Kind kind, const QString& text, QWidget* parent) {
                (kind == ModalMessage::Kind::Error ? errors : messages).append(text);
                // Filled for both kinds of box, so it has one entry for each box in the order they
                // came, while the texts are split over messages and errors.
                parents.append(parent);
            });
    }
    // The interceptor is shared by the whole process and holds this fixture's address. Left in
    // place, it would write into a destroyed object when a later box comes up.
    void TearDown() override { ModalMessage::setInterceptor(nullptr); }

    // Uses EXPECT_TRUE because the fatal ASSERT macros can stand only in functions that return
    // void, and this one returns the path.
    QString WriteSettings(const QByteArray& content)
    {
        EXPECT_TRUE(WriteFile(settings, content));
        return settings;
    }

    // Must stay the first of these members: userSettings and settings build their paths from it,
    // and members are initialised in the order they are declared.
    QTemporaryDir folder;
    // The test's folder is writable: the program's settings file is kept beside it.
    UserSettings userSettings{folder.path(), folder.filePath(QStringLiteral("config"))};
    // The file that holds the address on its first line and the user ID on its second. Several
    // tests make a folder at this very path, which gives them a settings file that exists but can
    // be neither read nor written.
    QString settings = folder.filePath(QStringLiteral("KivoUser.ini"));
    QStringList messages;
    QStringList errors;
    QList<QWidget*> parents; // the window of each box, messages and errors alike
};

TEST_F(ClientWindowTest, MainWindowIsLaidOutAsDeclared)
{
    TfrmKivo window;
    TfrmIPInput dialog(userSettings);
    window.listenTo(dialog);
    window.show();
    // Size, position and focus are settled with the window system, so they are compared only once
    // the window is exposed.
    ASSERT_TRUE(WaitExposed(window));
    EXPECT_EQ(window.objectName(), QStringLiteral("frmKivo"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("メッセンジャー"));
    EXPECT_EQ(window.size(), QSize(544, 277));
    EXPECT_EQ(window.pos(), QPoint(217, 119));
    EXPECT_EQ(window.font().pixelSize(), 12);
    EXPECT_EQ(Find<QLabel>(window, "StatusBar1Text")->text(), QStringLiteral("TEST Status"));
    EXPECT_NE(Find<QStatusBar>(window, "StatusBar1"), nullptr);
    auto* btnInput = Find<QPushButton>(window, "btnInput");
    EXPECT_FALSE(btnInput->isEnabled());
    // The button comes before the input line in the tab order but is disabled while the line is
    // empty. The focus must therefore still start in the input line, which the next check waits
    // for.
    EXPECT_EQ(btnInput->nextInFocusChain(), Find<QLineEdit>(window, "txtInput"));
    EXPECT_TRUE(
        WaitUntil([&] { return window.focusWidget() == Find<QLineEdit>(window, "txtInput"); }));
    auto* memMessage = Find<QPlainTextEdit>(window, "memMessage");
    EXPECT_TRUE(memMessage->isReadOnly());
    EXPECT_EQ(memMessage->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    auto* memMember = Find<QListWidget>(window, "memMember");
    EXPECT_FALSE(memMember->wordWrap());
    EXPECT_EQ(memMember->textElideMode(), Qt::ElideRight);
    EXPECT_EQ(memMember->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The casts give both panes one common type, without which the braced list could not be
    // deduced.
    for (QAbstractScrollArea* pane : {static_cast<QAbstractScrollArea*>(memMessage),
                                      static_cast<QAbstractScrollArea*>(memMember)}) {
        const std::string name = pane->objectName().toStdString();
        EXPECT_EQ(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn) << name;
        EXPECT_EQ(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << name;
        // Tests the Tab bit alone: the panes may still take the focus by a click, for selecting
        // text, but Tab must pass them by.
        EXPECT_FALSE(pane->focusPolicy() & Qt::TabFocus) << name;
    }
    // The list fills Panel2 except for a margin of one pixel on each side.
    EXPECT_EQ(memMember->geometry(),
              Find<QFrame>(window, "Panel2")->contentsRect().adjusted(1, 1, -1, -1));
    EXPECT_EQ(Find<QWidget>(window, "Panel3")->height(), 35);
    // An entry holds a name, a position, a size and, where there is one, the caption.
    ExpectLaidOut(window,
                  {{"btnInput", {8, 4}, {121, 25}, "送信"}, {"txtInput", {6, 5}, {389, 20}}});

    // The input line and the message pane stretch; the side columns keep their width.
    const int inputWidth = Find<QLineEdit>(window, "txtInput")->width();
    // 544 by 277 grows by 200 each way. All 200 extra pixels of width must go to the input line,
    // as the wait below checks, while the side columns stay 139 wide and the bottom panel 35 high.
    window.resize(744, 477);
    // The layout follows the new size once the event loop runs.
    EXPECT_TRUE(WaitUntil(
        [&] { return Find<QLineEdit>(window, "txtInput")->width() == inputWidth + 200; }));
    EXPECT_EQ(Find<QWidget>(window, "Panel2")->width(), 139);
    EXPECT_EQ(Find<QWidget>(window, "Panel5")->width(), 139);
    EXPECT_EQ(Find<QWidget>(window, "Panel3")->height(), 35);
}

TEST_F(ClientWindowTest, SendButtonFollowsTheInputAndEnterInAnEmptyLineSendsNothing)
{
    // No dialog is attached and no server runs, so this window stays unconnected throughout and
    // Enter can have only its local effects.
    TfrmKivo window;
    window.show();
    auto* input = Find<QLineEdit>(window, "txtInput");
    auto* button = Find<QPushButton>(window, "btnInput");
    QTest::keyClicks(input, QStringLiteral("a"));
    EXPECT_TRUE(button->isEnabled());
    QTest::keyClick(input, Qt::Key_Backspace);
    EXPECT_FALSE(button->isEnabled());
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(input->text().isEmpty());
    QTest::keyClicks(input, QStringLiteral("not connected"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(input->text().isEmpty()) << "emptied even when nothing could be sent";
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(ClientWindowTest, CharactersTheWireCannotCarryAreNamedBeforeTheyAreSent)
{
    TfrmKivo window;
    window.show();
    auto* input = Find<QLineEdit>(window, "txtInput");
    auto* note = Find<QLabel>(window, "StatusBarLostCharacters");
    EXPECT_FALSE(note->isVisible());
    // The text has 🙏 twice, yet the note names it once, followed by 𠮷, in the order they first
    // appear. Both characters take two UTF-16 units, so a check that went unit by unit would name
    // halves of them.
    input->setText(QStringLiteral("ありがとう🙏 𠮷野さん🙏"));
    ASSERT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(),
              QStringLiteral("「🙏」「𠮷」は Shift-JIS にない文字のため「?」として送信されます"));
    // The same words go to the input line's accessible description, so a screen reader can tell
    // them while the focus stays in the line.
    EXPECT_EQ(input->accessibleDescription(), note->text());
    // The note has a label of its own; the status text beside it must not be overwritten.
    EXPECT_EQ(Find<QLabel>(window, "StatusBar1Text")->text(), QStringLiteral("TEST Status"));
    // Twelve different letters, none of which can be sent: the note names the first five and sums
    // up the rest with など, so its length stays bounded.
    input->setText(QStringLiteral("àáâãäåæçèéêë"));
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("「à」「á」「â」「ã」「ä」など")));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_FALSE(note->isVisible()) << "the note goes with the draft";
    EXPECT_TRUE(input->accessibleDescription().isEmpty());
}

TEST_F(ClientWindowTest, ConnectionDialogIsLaidOutAsDeclaredAndFilledFromTheSettings)
{
    TfrmKivo window;
    // Two lines, each ended by CR LF, in the file's own encoding. They have to be on disk before
    // the dialog reads them; the checks at the end find the first in the address box and the
    // second in the user ID box.
    WriteSettings("\x83\x54\x81\x5B\x83\x6F\x81\x5B\r\n\x91\xBE\x98\x59\r\n");
    TfrmIPInput dialog(userSettings);
    window.listenTo(dialog);
    dialog.show();
    EXPECT_EQ(dialog.objectName(), QStringLiteral("frmIPInput"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("IP入力"));
    EXPECT_EQ(dialog.size(), QSize(332, 103));
    // Equal minimum and maximum sizes are what keeps the dialog from being resized.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.pos(), QPoint(192, 106));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint);
    ExpectLaidOut(dialog, {{"Label1", {8, 13}, {}, "サーバーIP："},
                           {"Label2", {8, 37}, {}, "ユーザID："},
                           {"txtIP", {80, 8}, {241, 20}},
                           {"txtUserID", {80, 32}, {241, 20}},
                           {"btnIPInput", {88, 64}, {75, 25}, "送信"},
                           {"btnClose", {184, 64}, {75, 25}, "閉じる"}});
    // These three checks fix the tab order as address, user ID, send, close.
    EXPECT_EQ(Find<QLineEdit>(dialog, "txtIP")->nextInFocusChain(),
              Find<QLineEdit>(dialog, "txtUserID"));
    EXPECT_EQ(Find<QLineEdit>(dialog, "txtUserID")->nextInFocusChain(),
              Find<QPushButton>(dialog, "btnIPInput"));
    EXPECT_EQ(Find<QPushButton>(dialog, "btnIPInput")->nextInFocusChain(),
              Find<QPushButton>(dialog, "btnClose"));

    EXPECT_EQ(Find<QLineEdit>(dialog, "txtIP")->text(), QStringLiteral("サーバー"));
    EXPECT_EQ(Find<QLineEdit>(dialog, "txtUserID")->text(), QStringLiteral("太郎"));
    EXPECT_TRUE(Find<QPushButton>(dialog, "btnIPInput")->isEnabled());
    // The button needs both boxes filled: emptying one of them disables it, and a single character
    // enables it again at once.
    Find<QLineEdit>(dialog, "txtUserID")->clear();
    EXPECT_FALSE(Find<QPushButton>(dialog, "btnIPInput")->isEnabled());
    Find<QLineEdit>(dialog, "txtUserID")->setText(QStringLiteral("x"));
    EXPECT_TRUE(Find<QPushButton>(dialog, "btnIPInput")->isEnabled());
}

TEST_F(ClientWindowTest, IncompleteEntriesAreToldEvenWhenTheButtonIsDisabled)
{
    // The address is looked at first, so with both boxes empty only the address is asked for.
    // Entries are not trimmed: a single space counts as filled in, and the last of these calls
    // gives no message.
    EXPECT_EQ(TfrmIPInput::getErrorMessage("", "taro"),
              QStringLiteral("サーバーIPを入力してください。"));
    EXPECT_EQ(TfrmIPInput::getErrorMessage("", ""),
              QStringLiteral("サーバーIPを入力してください。"));
    EXPECT_EQ(TfrmIPInput::getErrorMessage("host", ""),
              QStringLiteral("ユーザーIDを入力してください。"));
    EXPECT_EQ(TfrmIPInput::getErrorMessage(" ", " "), QString());

    TfrmKivo window;
    TfrmIPInput dialog(userSettings);
    window.listenTo(dialog);
    dialog.show();
    EXPECT_FALSE(Find<QPushButton>(dialog, "btnIPInput")->isEnabled()) << "no settings file";
    auto* txtIP = Find<QLineEdit>(dialog, "txtIP");
    QTest::keyClicks(txtIP, QStringLiteral("127.0.0.1"));
    // The send button is disabled here, as the user ID is still empty. Enter in a box must run the
    // same check all the same, or a person would get no hint of what is missing.
    QTest::keyClick(txtIP, Qt::Key_Return);
    EXPECT_EQ(messages, QStringList{QStringLiteral("ユーザーIDを入力してください。")});
    EXPECT_TRUE(dialog.isVisible());
    // QDialog rejects itself on Escape by default, so this holds only as long as the dialog
    // handles the key itself.
    QTest::keyClick(txtIP, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible()) << "Escape does not close the dialog";
    EXPECT_FALSE(window.isConnectRequested());

    Find<QPushButton>(dialog, "btnClose")->setFocus();
    QTest::keyClick(Find<QPushButton>(dialog, "btnClose"), Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    // Leaving by the close button counts as rejected, and the main window must not have been asked
    // to connect.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(window.isConnectRequested());
}

TEST_F(ClientWindowTest, ASettingsFileThatCannotBeOpenedIsSilentlyIgnored)
{
    // A folder where the file should be takes the path of a file that exists but cannot be opened,
    // which differs from having no file at all. The dialog must end up the same either way: empty
    // boxes, no box shown.
    ASSERT_TRUE(QDir().mkdir(settings));
    TfrmKivo window;
    TfrmIPInput dialog(userSettings);
    window.listenTo(dialog);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(Find<QLineEdit>(dialog, "txtIP")->text().isEmpty());
    EXPECT_TRUE(Find<QLineEdit>(dialog, "txtUserID")->text().isEmpty());
    EXPECT_FALSE(Find<QPushButton>(dialog, "btnIPInput")->isEnabled());
}

TEST_F(ClientWindowTest, TwoPeopleChatAndSeeWhoIsPresent)
{
    ServerCore server;
    ASSERT_TRUE(server.start());
    // The harness fills in and sends the dialog in its constructor, so the login is already under
    // way when the next line runs. The dialog has closed and the status text is set by then,
    // without waiting for the server.
    Client taro(QStringLiteral("127.0.0.1"), QStringLiteral("太郎"), userSettings);
    EXPECT_FALSE(taro.dialog.isVisible());
    EXPECT_EQ(Find<QLabel>(taro.window, "StatusBar1Text")->text(),
              QStringLiteral("IP = 127.0.0.1 UserID = 太郎"));
    ASSERT_TRUE(WaitUntil([&] { return Lines(taro.window, "memMember") == QStringList{"太郎"}; }));
    auto* members = Find<QListWidget>(taro.window, "memMember");
    // Selected before the second person arrives, so that the change of the list can be checked for
    // its effect on the selection.
    members->item(0)->setSelected(true);
    // Reaches the same server by name instead of by number, which brings the name lookup into the
    // test.
    Client hanako(QStringLiteral("localhost"), QStringLiteral("花子"), userSettings);
    const QStringList both{QStringLiteral("太郎"), QStringLiteral("花子")};
    ASSERT_TRUE(WaitUntil([&] { return Lines(taro.window, "memMember") == both; }));
    // Clearing the list and filling it anew would show the right names but lose this selection.
    EXPECT_TRUE(members->item(0)->isSelected()) << "who stays keeps the selection";
    EXPECT_FALSE(members->item(1)->isSelected());
    ASSERT_TRUE(WaitUntil([&] { return Lines(hanako.window, "memMember") == both; }));

    taro.Type(QStringLiteral("こんにちは"));
    // 花子 answers only after 太郎's line has reached her. Without this wait the two lines could reach
    // the server in either order, and the comparison with chat would depend on luck.
    ASSERT_TRUE(WaitUntil([&] { return Lines(hanako.window, "memMessage").size() == 1; }));
    // The text itself contains a colon and a space, like the separator after a sender's name, and
    // must still arrive whole.
    hanako.Type(QStringLiteral("やあ、太郎: 元気？"));
    const QStringList chat{QStringLiteral("太郎: こんにちは"),
                           QStringLiteral("花子: やあ、太郎: 元気？")};
    EXPECT_TRUE(WaitUntil([&] { return Lines(hanako.window, "memMessage") == chat; }));
    EXPECT_TRUE(WaitUntil([&] { return Lines(taro.window, "memMessage") == chat; }));

    hanako.window.close();
    // Closing a window ends its connection, and the server then tells those who remain.
    EXPECT_TRUE(WaitUntil([&] { return Lines(taro.window, "memMember") == QStringList{"太郎"}; }));
    EXPECT_TRUE(messages.isEmpty()) << "closing the window gives no message";

    server.stop();
    EXPECT_TRUE(WaitUntil([&] { return !taro.window.isVisible(); }));
    // Nothing was recorded before the server stopped, so this also proves that a lost connection
    // shows one box and not several.
    EXPECT_EQ(messages, QStringList{QStringLiteral("サーバーとの接続が切れました。")});
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ClientWindowTest, AFailedConnectionShowsItsMessageAndEnds)
{
    // A case is an address and the beginning of the message it must lead to.
    struct Case {
        QString address;
        QString expected;
    };
    const QString failed = QStringLiteral("サーバーへ接続できませんでした。");
    // An address the system refuses before anything goes out reads as a lost connection.
    for (const Case& c :
         {Case{QStringLiteral("127.0.0.1"), failed + QStringLiteral("Error No = 111")},
          Case{QStringLiteral("no-such-host.invalid"), failed + QStringLiteral("Error No = -")},
          Case{QStringLiteral("255.255.255.255"),
               QStringLiteral("サーバーとの接続が切れました。")}}) {
        // The list belongs to the fixture and outlives each round; without clearing, the check for
        // a single message would fail from the second address on.
        messages.clear();
        Client client(c.address, QStringLiteral("taro"), userSettings);
        // The window closes itself once its message has been given. The limit is generous because
        // a name lookup may take its time to fail.
        ASSERT_TRUE(WaitUntil([&] { return !client.window.isVisible(); }, 20000))
            << c.address.toStdString();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith(c.expected)) << messages[0].toStdString();
        EXPECT_TRUE(errors.isEmpty());
    }
}

// Enter (either key) on a focused button presses it, as Space does, in the main window and
// in every dialog; the settings dialog's access keys press its buttons from anywhere in it.
struct KeyCase {
    // Windows and controls are given by their object names, so a row is plain data and can be
    // built before any window exists.
    const char* window;
    const char* button;
    Qt::Key key;
    // Qt reports Enter on the number pad as Key_Enter together with KeypadModifier, so rows with
    // that key carry both.
    Qt::KeyboardModifiers modifiers;
    const char* focus; // the control that has the focus when the key comes
};

// GoogleTest finds this by the argument's type and uses it to describe a failing case. The row for
// the save button's access key reads "frmUserOption.btnSave Alt+S in txtIP".
void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.window << "." << c.button << " "
         << QKeySequence(c.key | c.modifiers).toString().toStdString() << " in " << c.focus;
}

// Takes its parameter through WithParamInterface because ClientWindowTest already derives from
// Test; TestWithParam would bring in a second Test base.
class ButtonKeyTest : public ClientWindowTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    ButtonKeyTest() { frmKivo.listenTo(frmIPInput); }

    // Goes by the windows' own object names. An unknown name gives null, which the test asserts
    // against before it uses the result.
    QWidget* Window(const char* name)
    {
        for (QWidget* window :
             std::initializer_list<QWidget*>{&frmKivo, &frmIPInput, &frmAbout, &frmUserOption}) {
            if (window->objectName() == QLatin1String(name))
                return window;
        }
        return nullptr;
    }

    // Must be declared before the windows that get it as parent. Members are destroyed in reverse
    // order, so those children are gone before it; otherwise its destructor would try to delete
    // them, though they are not on the heap.
    TfrmKivo frmKivo;
    TfrmIPInput frmIPInput{userSettings};
    TfrmAbout frmAbout{&frmKivo};
    TfrmUserOption frmUserOption{userSettings, &frmKivo};
};

TEST_P(ButtonKeyTest, PressesTheButton)
{
    const KeyCase& c = GetParam();
    QWidget* window = Window(c.window);
    ASSERT_NE(window, nullptr);
    window->show();
    window->activateWindow();
    // Keyboard focus and access keys take effect only in the active window, so the key must not be
    // sent earlier.
    ASSERT_TRUE(WaitActive(*window));
    // Filled boxes enable the buttons that need them.
    for (const char* name : {"txtInput", "txtIP", "txtUserID"}) {
        // No window needs to have all three boxes: findChild gives null for a name it does not
        // find, so one loop serves all four windows.
        if (auto* box = window->findChild<QLineEdit*>(QLatin1String(name)))
            box->setText(QStringLiteral("127.0.0.1"));
    }
    auto* button = Find<QPushButton>(*window, c.button);
    ASSERT_TRUE(button->isEnabled());
    // Counting clicks, and not what follows from them, lets one test cover buttons that send, save
    // or close.
    QSignalSpy clicked(button, &QPushButton::clicked);
    QWidget* focus = Find<QWidget>(*window, c.focus);
    focus->setFocus();
    // The key goes to the control that has the focus, which for the access keys is a text box and
    // not the button under test.
    QTest::keyClick(focus, c.key, c.modifiers);
    // An access key animates the press: the click comes a moment later.
    EXPECT_TRUE(WaitUntil([&] { return clicked.count() == 1; }, 2000));
    EXPECT_EQ(clicked.count(), 1);
}

// Each button gets both Enter keys with the focus on itself. The two Alt rows start in a text box
// of the settings dialog, where the key has to find its button elsewhere in the window.
INSTANTIATE_TEST_SUITE_P(
    Windows, ButtonKeyTest,
    ::testing::Values(
        KeyCase{"frmKivo", "btnInput", Qt::Key_Return, Qt::NoModifier, "btnInput"},
        KeyCase{"frmKivo", "btnInput", Qt::Key_Enter, Qt::KeypadModifier, "btnInput"},
        KeyCase{"frmIPInput", "btnIPInput", Qt::Key_Return, Qt::NoModifier, "btnIPInput"},
        KeyCase{"frmIPInput", "btnIPInput", Qt::Key_Enter, Qt::KeypadModifier, "btnIPInput"},
        KeyCase{"frmIPInput", "btnClose", Qt::Key_Return, Qt::NoModifier, "btnClose"},
        KeyCase{"frmIPInput", "btnClose", Qt::Key_Enter, Qt::KeypadModifier, "btnClose"},
        KeyCase{"frmUserOption", "btnSave", Qt::Key_Return, Qt::NoModifier, "btnSave"},
        KeyCase{"frmUserOption", "btnSave", Qt::Key_Enter, Qt::KeypadModifier, "btnSave"},
        KeyCase{"frmUserOption", "btnClose", Qt::Key_Return, Qt::NoModifier, "btnClose"},
        KeyCase{"frmUserOption", "btnClose", Qt::Key_Enter, Qt::KeypadModifier, "btnClose"},
        KeyCase{"frmUserOption", "btnSave", Qt::Key_S, Qt::AltModifier, "txtIP"},
        KeyCase{"frmUserOption", "btnClose", Qt::Key_X, Qt::AltModifier, "txtUserID"},
        KeyCase{"frmAbout", "btnOK", Qt::Key_Return, Qt::NoModifier, "btnOK"},
        KeyCase{"frmAbout", "btnOK", Qt::Key_Enter, Qt::KeypadModifier, "btnOK"}));

// Every box stays with the window it concerns: the main window's boxes with it, a dialog's
// with the dialog, though the dialog is the main window's child.
class BoxParentTest;

// The forward declaration above breaks a circle: a case holds a function that takes the fixture,
// and the fixture takes the case as its parameter type.
struct BoxCase {
    const char* what;
    // The object name of the window that must be the box's parent.
    const char* window;
    // Has to bring up exactly one box and return only after it came, since the test looks at the
    // record right afterwards. An ASSERT in it leaves only this function; the test's own check of
    // the count still follows.
    std::function<void(BoxParentTest&)> raise;
};

void PrintTo(const BoxCase& c, std::ostream* out)
{
    *out << c.what;
}

// Everything the cases touch is public here, including the two members of the base that the using
// lines open up, because the raising functions are lambdas outside the class.
class BoxParentTest : public ClientWindowTest, public ::testing::WithParamInterface<BoxCase> {
public:
    using ClientWindowTest::folder;
    using ClientWindowTest::settings;

    BoxParentTest()
    {
        frmKivo.listenTo(frmIPInput);
        frmKivo.useDialogs(frmAbout, frmUserOption);
    }
    // Sends the dialog's entries by calling IPInput directly, without showing the dialog. The main
    // window is shown before this returns, since the cases then wait for it to disappear, and a
    // window never shown would satisfy that wait at once.
    void Connect()
    {
        Find<QLineEdit>(frmIPInput, "txtIP")->setText(QStringLiteral("127.0.0.1"));
        Find<QLineEdit>(frmIPInput, "txtUserID")->setText(QStringLiteral("taro"));
        frmIPInput.IPInput();
        frmKivo.show();
    }

    // Declared ahead of the dialogs that have it as parent, so that it is destroyed after them.
    TfrmKivo frmKivo;
    TfrmIPInput frmIPInput{userSettings};
    TfrmAbout frmAbout{&frmKivo};
    TfrmUserOption frmUserOption{userSettings, &frmKivo};
};

TEST_P(BoxParentTest, BelongsToItsWindow)
{
    GetParam().raise(*this);
    // On failure the texts of all recorded boxes are printed, which tells a missing box from a
    // surplus one.
    ASSERT_EQ(parents.size(), 1) << (messages + errors).join(QLatin1Char('\n')).toStdString();
    ASSERT_NE(parents[0], nullptr);
    // The parent may be hidden by now but still exists, as the windows are members of the fixture
    // and not locals of the raising function.
    EXPECT_EQ(parents[0]->objectName(), QLatin1String(GetParam().window));
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxParentTest,
    ::testing::Values(
        BoxCase{"help", "frmKivo",
                [](BoxParentTest& test) {
                    test.frmKivo.show();
                    Find<QAction>(test.frmKivo, "mnuKivoKivoHelp")->trigger();
                }},
        BoxCase{"lost connection", "frmKivo",
                [](BoxParentTest& test) {
                    // The server lives in this function only. The wait for a member in the list
                    // makes sure the login is complete, so that stopping the server is seen as a
                    // lost connection and not as a failed one.
                    ServerCore server;
                    ASSERT_TRUE(server.start());
                    test.Connect();
                    ASSERT_TRUE(
                        WaitUntil([&] { return !Lines(test.frmKivo, "memMember").isEmpty(); }));
                    server.stop();
                    ASSERT_TRUE(WaitUntil([&] { return !test.frmKivo.isVisible(); }));
                }},
        BoxCase{"connection refused", "frmKivo",
                [](BoxParentTest& test) {
                    // With no server running the connection is refused, and the window closes
                    // after its message.
                    test.Connect();
                    ASSERT_TRUE(WaitUntil([&] { return !test.frmKivo.isVisible(); }));
                }},
        BoxCase{"message log not saved", "frmKivo",
                [](BoxParentTest& test) {
                    test.frmKivo.show();
                    // The folder "missing" is never created, so the log cannot be written there
                    // and the error box comes up.
                    test.frmKivo.setSavePathChooser([&](const QString&) {
                        return test.folder.filePath(QStringLiteral("missing/chat.log"));
                    });
                    Find<QAction>(test.frmKivo, "mnuKivoMemoSave")->trigger();
                }},
        BoxCase{"connection dialog's incomplete entry", "frmIPInput",
                [](BoxParentTest& test) {
                    test.frmIPInput.show();
                    // There is no settings file, so both boxes are empty and Enter leads to the
                    // message about an incomplete entry.
                    QTest::keyClick(Find<QLineEdit>(test.frmIPInput, "txtUserID"), Qt::Key_Return);
                }},
        BoxCase{
            "settings not saved", "frmUserOption", [](BoxParentTest& test) {
                // A folder in the place of the settings file makes the save fail. Both boxes are
                // filled below because the save button is disabled otherwise, and a click on it
                // would do nothing.
                ASSERT_TRUE(QDir().mkdir(test.settings));
                test.frmUserOption.show();
                Find<QLineEdit>(test.frmUserOption, "txtIP")->setText(QStringLiteral("host"));
                Find<QLineEdit>(test.frmUserOption, "txtUserID")->setText(QStringLiteral("taro"));
                QTest::mouseClick(Find<QPushButton>(test.frmUserOption, "btnSave"), Qt::LeftButton);
            }}));

// Neither Escape nor Enter in a box closes the settings dialog; Enter presses no button that
// has had the focus before.
TEST_F(ClientWindowTest, EscapeAndEnterInABoxLeaveTheUserSettingsDialogOpenWithItsEdits)
{
    TfrmUserOption dialog(userSettings);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(WaitActive(dialog));
    auto* txtIP = Find<QLineEdit>(dialog, "txtIP");
    txtIP->setFocus();
    QTest::keyClicks(txtIP, QStringLiteral("10.0.0.1"));
    Find<QLineEdit>(dialog, "txtUserID")->setText(QStringLiteral("taro"));
    // Escape is tried from a box and from each button, since the key reaches the dialog through
    // whichever control has the focus.
    for (const char* name : {"txtIP", "btnSave", "btnClose"}) {
        QWidget* focus = Find<QWidget>(dialog, name);
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible()) << name;
    }
    // By now both buttons have had the focus, which is the state in which Enter in a box could
    // press the one visited last.
    txtIP->setFocus();
    QTest::keyClick(txtIP, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(txtIP->text(), QStringLiteral("10.0.0.1"));
    // That no file appeared shows the save button was not pressed, even unseen.
    EXPECT_FALSE(QFile::exists(settings));
}

TEST_F(ClientWindowTest, MenuHasEveryItemWithItsCaptionAndAccessKey)
{
    TfrmKivo window;
    EXPECT_EQ(window.menuBar()->objectName(), QStringLiteral("mnuKivo"));
    struct Item {
        const char* name;
        QString caption;
    };
    const QList<Item> menus{{"mnuKivoFile", QStringLiteral("ファイル(&F)")},
                            {"mnuKivoOption", QStringLiteral("設定(&O)")},
                            {"mnuKivoHelp", QStringLiteral("ヘルプ(&H)")}};
    QStringList titles;
    // Name and caption are joined into one string, so a single list comparison fixes names,
    // captions and order together, and a failure prints the whole menu.
    for (QAction* action : window.menuBar()->actions())
        titles.append(action->menu()->objectName() + QLatin1Char('=') + action->text());
    EXPECT_EQ(titles, (QStringList{"mnuKivoFile=ファイル(&F)", "mnuKivoOption=設定(&O)",
                                   "mnuKivoHelp=ヘルプ(&H)"}));

    QStringList items;
    for (const Item& menu : menus) {
        // Separators have no caption and are written as "-", giving entries such as
        // "mnuKivoFileBar1=-", so their places are checked too.
        for (QAction* action : Find<QMenu>(window, menu.name)->actions())
            items.append(action->objectName() + QLatin1Char('=') +
                         (action->isSeparator() ? QStringLiteral("-") : action->text()));
    }
    EXPECT_EQ(items, (QStringList{"mnuKivoMemoSave=メッセージを保存(&S)", "mnuKivoFileBar1=-",
                                  "mnuKivoExit=終了(&X)", "mnuKivoUserOption=ユーザー設定(&O)",
                                  "mnuKivoOptionBar1=-", "mnuKivoAutoReconnect=自動再接続(&R)",
                                  "mnuKivoShowTime=時刻を表示(&T)",
                                  QStringLiteral("mnuKivoKivoHelp=メッセンジャー\u3000ヘルプ(&H)"),
                                  "mnuKivoHelpBar1=-", "mnuKivoAbout=バージョン情報(&A)"}));
    // The letters after & work only through the menu; no item may also have a shortcut that acts
    // from the input line.
    for (const Item& menu : menus) {
        for (QAction* action : Find<QMenu>(window, menu.name)->actions())
            EXPECT_TRUE(action->shortcut().isEmpty()) << action->objectName().toStdString();
    }
}

// Both choices start off, are kept in Kivo.conf as they are switched, and come back with it.
TEST_F(ClientWindowTest, TheMenusChoicesStartOffAndAreKeptForTheNextRun)
{
    const QString options = userSettings.optionsPath();
    // Three windows play three runs for each choice. The first finds it off and switches it on,
    // the second finds it on and switches it off, the third finds it off again, so both directions
    // are shown to be kept.
    for (const char* name : {"mnuKivoAutoReconnect", "mnuKivoShowTime"}) {
        TfrmKivo window;
        window.keepOptionsIn(options);
        auto* item = Find<QAction>(window, name);
        EXPECT_TRUE(item->isCheckable()) << name;
        EXPECT_FALSE(item->isChecked()) << name;
        item->trigger();
        TfrmKivo nextRun;
        nextRun.keepOptionsIn(options);
        EXPECT_TRUE(Find<QAction>(nextRun, name)->isChecked()) << name;
        Find<QAction>(nextRun, name)->trigger();
        TfrmKivo thirdRun;
        thirdRun.keepOptionsIn(options);
        EXPECT_FALSE(Find<QAction>(thirdRun, name)->isChecked()) << name;
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_FALSE(QFile::exists(settings)) << "KivoUser.ini is not touched";
}

// With 自動再接続 on, a server that goes away and comes back leaves the window as it was:
// no box, the draft kept, the members shown again.
TEST_F(ClientWindowTest, AReconnectingWindowStaysAndLogsInAgain)
{
    // Held by pointer because the server has to vanish in the middle of the test and a new one
    // take its place.
    auto server = std::make_unique<ServerCore>();
    ASSERT_TRUE(server->start());
    Client taro(QStringLiteral("127.0.0.1"), QStringLiteral("太郎"), userSettings);
    // Short waits between the attempts, 20 and 200 ms, keep the test quick.
    taro.window.client().setReconnectSchedule(
        {std::chrono::milliseconds(20), std::chrono::milliseconds(200)});
    // Switched on before the server goes. Without it a lost connection shows a box and closes the
    // window, as the chat test above expects.
    Find<QAction>(taro.window, "mnuKivoAutoReconnect")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Lines(taro.window, "memMember") == QStringList{"太郎"}; }));
    // One line is in the pane before the break, so the count of two further down shows that the
    // pane was kept as well as the draft sent.
    ASSERT_TRUE(taro.Say(QStringLiteral("おはよう")));

    server.reset();
    auto* status = Find<QLabel>(taro.window, "StatusBar1Text");
    ASSERT_TRUE(WaitUntil([&] { return status->text().startsWith(QStringLiteral("再接続中…")); }));
    auto* input = Find<QLineEdit>(taro.window, "txtInput");
    input->setText(QStringLiteral("届くまで待つ行"));
    // A window that was never connected empties its line on Enter even though nothing is sent.
    // While reconnecting, the text must stay, and the send button is disabled although the line is
    // not empty.
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(input->text(), QStringLiteral("届くまで待つ行")) << "the draft waits";
    EXPECT_FALSE(Find<QPushButton>(taro.window, "btnInput")->isEnabled());

    server = std::make_unique<ServerCore>();
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(WaitUntil([&] { return taro.window.client().isConnected(); }, 10000));
    EXPECT_EQ(status->text(), QStringLiteral("IP = 127.0.0.1 UserID = 太郎"));
    // The connection and the member list come back one after the other; the draft is sent only
    // after the list shows the login is complete.
    ASSERT_TRUE(WaitUntil([&] { return Lines(taro.window, "memMember") == QStringList{"太郎"}; }));
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return Lines(taro.window, "memMessage").size() == 2; }));
    EXPECT_EQ(Lines(taro.window, "memMessage").last(), QStringLiteral("太郎: 届くまで待つ行"));
    EXPECT_TRUE(taro.window.isVisible());
    EXPECT_TRUE(messages.isEmpty() && errors.isEmpty()) << "no box";
}

TEST_F(ClientWindowTest, HelpAndExitCommands)
{
    TfrmKivo window;
    window.show();
    Find<QAction>(window, "mnuKivoKivoHelp")->trigger();
    EXPECT_EQ(messages, QStringList{"HELP Nothing"});
    Find<QAction>(window, "mnuKivoExit")->trigger();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(ClientWindowTest, SaveDialogIsSetUpAsDeclared)
{
    TfrmKivo window;
    // The window hands out the very dialog its save command opens, so it can be examined without
    // running the command.
    QFileDialog* svdKivo = window.saveDialog();
    EXPECT_EQ(svdKivo->objectName(), QStringLiteral("svdKivo"));
    EXPECT_EQ(svdKivo->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(svdKivo->defaultSuffix(), QStringLiteral("log"));
    EXPECT_EQ(svdKivo->nameFilters(),
              (QStringList{"ログファイル(*.log)", "テキストファイル Shift-JIS(*.txt)",
                           "テキストファイル UTF-8(*.txt)", "すべてのファイル(*)"}));
    // Not set means the dialog asks before an existing file is overwritten.
    EXPECT_FALSE(svdKivo->testOption(QFileDialog::DontConfirmOverwrite));

    // Qt's own dialog, translated and in the program's font, over the window.
    EXPECT_TRUE(svdKivo->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(svdKivo->parentWidget(), &window);
    EXPECT_GE(svdKivo->width(), 600);
    window.show();
    // show returns at once, unlike exec, so the placement can be checked while the dialog is open;
    // reject closes it at the end.
    svdKivo->show();
    // Centred as far as the screen's edges let it be.
    EXPECT_TRUE(svdKivo->frameGeometry().contains(window.frameGeometry().center()));
    // One pixel is allowed for rounding when half of an odd height is taken.
    EXPECT_NEAR(svdKivo->frameGeometry().center().y(), window.frameGeometry().center().y(), 1);
    // The transient parent is what tells the window manager to keep the dialog above the main
    // window.
    EXPECT_EQ(svdKivo->windowHandle()->transientParent(), window.windowHandle());

    svdKivo->reject();
}

// What a person gets who picks a file type in the dialog and types a name without a suffix.
struct SaveTypeCase {
    const char* filter;
    const char* suffix;
    // The encoding the file must have. Two filters share the suffix txt, so the suffix alone does
    // not settle it.
    MessageLog::Format written;
};

TEST_F(ClientWindowTest, EachSaveTypeNamesABareNameAfterWhatItWrites)
{
    ServerCore server;
    ASSERT_TRUE(server.start());
    Client taro(QStringLiteral("127.0.0.1"), QStringLiteral("太郎"), userSettings);
    ASSERT_TRUE(taro.Say(QStringLiteral("こんにちは")));
    // The two formats differ in line ends as well: CR LF with Shift-JIS, a bare LF with UTF-8.
    const QByteArray shiftJis = Sjis(QStringLiteral("太郎: こんにちは\r\n"));
    const QByteArray utf8 = QStringLiteral("太郎: こんにちは\n").toUtf8();

    // In the order of the dialog's own list, since the position in this list is used as the number
    // of Down presses. The filter for all files falls back to the suffix log and to Shift-JIS.
    const QList<SaveTypeCase> cases{
        {"ログファイル(*.log)", "log", MessageLog::Format::ShiftJis},
        {"テキストファイル Shift-JIS(*.txt)", "txt", MessageLog::Format::ShiftJis},
        {"テキストファイル UTF-8(*.txt)", "txt", MessageLog::Format::Utf8},
        {"すべてのファイル(*)", "log", MessageLog::Format::ShiftJis},
    };
    QFileDialog* svdKivo = taro.window.saveDialog();
    // These are the object names Qt gives the controls inside its own file dialog. They exist only
    // because the native dialog is turned off, hence the null checks.
    auto* fileTypes = svdKivo->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    auto* fileName = svdKivo->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(fileTypes, nullptr);
    ASSERT_NE(fileName, nullptr);
    for (int index = 0; index < cases.size(); ++index) {
        const SaveTypeCase& type = cases[index];
        SCOPED_TRACE(type.filter);
        // A name of its own for each type, so that the listing below sees only what this round
        // wrote.
        const QString bareName = folder.filePath(QStringLiteral("chat%1").arg(index));
        // Stays empty if the code in the timer never runs, and the comparison with the filter then
        // fails.
        QString chosen;
        // Runs inside the dialog's own event loop, once it is open.
        QTimer::singleShot(0, svdKivo, [&] {
            // The dialog is used again in each round and may still have the last choice. Home goes
            // to the first entry and index presses of Down lead on: for index 2, two presses reach
            // the UTF-8 entry.
            QTest::keyClick(fileTypes, Qt::Key_Home);
            for (int down = 0; down < index; ++down)
                QTest::keyClick(fileTypes, Qt::Key_Down);
            chosen = svdKivo->selectedNameFilter();
            fileName->setText(bareName);
            QTest::keyClick(fileName, Qt::Key_Return);
            // Still open means the name was not accepted. Closing it here lets the trigger below
            // return, where the test would otherwise hang.
            if (svdKivo->isVisible())
                svdKivo->reject();
        });
        // Does not return until the dialog is closed, which is why the timer had to be set
        // beforehand.
        Find<QAction>(taro.window, "mnuKivoMemoSave")->trigger();
        EXPECT_EQ(chosen, QString::fromUtf8(type.filter));
        const QString saved = bareName + QLatin1Char('.') + QLatin1String(type.suffix);
        // The pattern would also catch a file without a suffix, with a doubled one or with the
        // wrong one; for index 1 exactly chat1.txt may exist.
        EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("chat%1*").arg(index)}),
                  QStringList{QFileInfo(saved).fileName()});
        EXPECT_EQ(FileBytes(saved), type.written == MessageLog::Format::Utf8 ? utf8 : shiftJis);
    }
    EXPECT_EQ(errors, QStringList());
}

TEST_F(ClientWindowTest, SavingMessagesWritesTheLinesAsReceivedAndRemembersThePath)
{
    ServerCore server;
    ASSERT_TRUE(server.start());
    Client taro(QStringLiteral("127.0.0.1"), QStringLiteral("太郎"), userSettings);
    ASSERT_TRUE(taro.Say(QStringLiteral("こんにちは")));
    ASSERT_TRUE(taro.Say(QStringLiteral("また明日")));

    QStringList offered;
    // Both choosers that return this hold it by reference, so assigning to it later changes what
    // the next save is told.
    QString answer = folder.filePath(QStringLiteral("chat"));
    taro.window.setSavePathChooser([&](const QString& previous) {
        offered.append(previous);
        return answer;
    });
    Find<QAction>(taro.window, "mnuKivoMemoSave")->trigger();
    // The answer had no suffix, so .log is added, and with it come Shift-JIS and CR LF.
    EXPECT_EQ(FileBytes(folder.filePath(QStringLiteral("chat.log"))),
              Sjis(QStringLiteral("太郎: こんにちは\r\n太郎: また明日\r\n")));

    answer.clear(); // cancelled
    Find<QAction>(taro.window, "mnuKivoMemoSave")->trigger();
    // The first save has no earlier path to offer. The second is offered the answer as it was
    // given, "chat" and not "chat.log".
    EXPECT_EQ(offered, (QStringList{QString(), folder.filePath(QStringLiteral("chat"))}));

    const QString utf8Answer = folder.filePath(QStringLiteral("chat-utf8"));
    // This chooser names the format outright instead of leaving it to the path, and a bare name
    // then gets .txt.
    taro.window.setSavePathChooser(
        [&](const QString&) { return TfrmKivo::SaveChoice(utf8Answer, MessageLog::Format::Utf8); });
    Find<QAction>(taro.window, "mnuKivoMemoSave")->trigger();
    EXPECT_EQ(FileBytes(utf8Answer + QStringLiteral(".txt")),
              QStringLiteral("太郎: こんにちは\n太郎: また明日\n").toUtf8());
    taro.window.setSavePathChooser([&](const QString& previous) {
        offered.append(previous);
        return answer;
    });

    // The folder does not exist, so creating the file fails. The message must name the path
    // unchanged: it has a suffix already, and none is added.
    answer = folder.filePath(QStringLiteral("missing/chat.txt"));
    Find<QAction>(taro.window, "mnuKivoMemoSave")->trigger();
    EXPECT_EQ(errors, QStringList{QStringLiteral("ファイル %1 を作成できません.").arg(answer)});
}

// Switched on, every line of the pane starts with the time it came, those before included,
// and the UTF-8 save writes what the pane shows; the log stays as the lines came.
TEST_F(ClientWindowTest, TimesShownAreOnThePaneAndInTheUtf8SaveOnly)
{
    ServerCore server;
    ASSERT_TRUE(server.start());
    Client taro(QStringLiteral("127.0.0.1"), QStringLiteral("太郎"), userSettings);
    // One time for each line that will arrive, taken from the front. The client may ask the clock
    // only once per line, as a third call would find the list empty.
    QList<QDateTime> clock{QDateTime(QDate(2027, 1, 4), QTime(9, 5)),
                           QDateTime(QDate(2027, 1, 4), QTime(13, 30))};
    taro.window.client().setClock([&] { return clock.takeFirst(); });
    ASSERT_TRUE(taro.Say(QStringLiteral("おはよう")));
    EXPECT_EQ(Lines(taro.window, "memMessage"), QStringList{"太郎: おはよう"});

    Find<QAction>(taro.window, "mnuKivoShowTime")->trigger();
    // The expected texts come from TimeStamp itself, so this test depends on where the times
    // appear and not on how they are written.
    const QString nine = TimeStamp::lineTime(QDateTime(QDate(2027, 1, 4), QTime(9, 5)));
    const QString half = TimeStamp::lineTime(QDateTime(QDate(2027, 1, 4), QTime(13, 30)));
    // The line came before the choice was switched on, so its time must have been noted on arrival
    // even while times were hidden.
    EXPECT_EQ(Lines(taro.window, "memMessage"), QStringList{nine + " 太郎: おはよう"});
    ASSERT_TRUE(taro.Say(QStringLiteral("午後です")));
    const QStringList timed{nine + " 太郎: おはよう", half + " 太郎: 午後です"};
    EXPECT_EQ(Lines(taro.window, "memMessage"), timed);

    for (const MessageLog::Format format :
         {MessageLog::Format::Utf8, MessageLog::Format::ShiftJis}) {
        const QString path = folder.filePath(QStringLiteral("chat%1").arg(int(format)));
        taro.window.setSavePathChooser(
            [&](const QString&) { return TfrmKivo::SaveChoice(path, format); });
        Find<QAction>(taro.window, "mnuKivoMemoSave")->trigger();
        // The UTF-8 file repeats the pane with its times; the Shift-JIS file has the bare lines,
        // although the pane shows times during both saves.
        const QByteArray expected =
            format == MessageLog::Format::Utf8
                ? (timed.join(u'\n') + u'\n').toUtf8()
                : Sjis(QStringLiteral("太郎: おはよう\r\n太郎: 午後です\r\n"));
        EXPECT_EQ(FileBytes(path + (format == MessageLog::Format::Utf8 ? ".txt" : ".log")),
                  expected);
    }
    Find<QAction>(taro.window, "mnuKivoShowTime")->trigger();
    // Switching off rewrites the pane again, for old and new lines alike.
    EXPECT_EQ(Lines(taro.window, "memMessage"), (QStringList{"太郎: おはよう", "太郎: 午後です"}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(ClientWindowTest, AChatLineAsksForAttentionOnlyWhileTheWindowIsInactive)
{
    ServerCore server;
    ASSERT_TRUE(server.start());
    Client taro(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), userSettings);
    // The login has to be complete before attention is counted, so that only chat lines can add to
    // the count.
    ASSERT_TRUE(WaitUntil([&] { return !Lines(taro.window, "memMember").isEmpty(); }));
    QSignalSpy attention(&taro.window, &TfrmKivo::attentionRequested);

    taro.window.activateWindow();
    ASSERT_TRUE(WaitActive(taro.window));
    ASSERT_TRUE(taro.Say(QStringLiteral("seen at once")));
    EXPECT_EQ(attention.count(), 0);

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(WaitActive(other));
    // Sent straight through the client, because typing would first move the focus into a window
    // that has to stay inactive. The line comes back from the server like any other, and so counts
    // as an arrival.
    taro.window.client().sendChat(QStringLiteral("while away"));
    ASSERT_TRUE(WaitUntil([&] { return Lines(taro.window, "memMessage").size() == 2; }));
    EXPECT_EQ(attention.count(), 1);
}

TEST_F(ClientWindowTest, UserSettingsDialogIsLaidOutAsDeclared)
{
    TfrmUserOption dialog(userSettings);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("frmUserOption"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ユーザー設定"));
    EXPECT_EQ(dialog.size(), QSize(329, 137));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.pos(), QPoint(565, 155));
    auto* label1 = Find<QLabel>(dialog, "Label1");
    EXPECT_EQ(label1->text(),
              QStringLiteral("KivoUser.iniはアプリケーション（Kivo."
                             "exe）と同じ階層に置くことにより、設定ファイルを読みにいきます。"));
    EXPECT_TRUE(label1->wordWrap());
    ExpectLaidOut(dialog, {{"Label1", {8, 8}, {309, 24}},
                           {"Label2", {8, 53}, {}, "サーバーIP："},
                           {"Label3", {8, 77}, {}, "ユーザID："},
                           {"txtIP", {80, 48}, {241, 20}},
                           {"txtUserID", {80, 72}, {241, 20}},
                           {"btnSave", {48, 104}, {113, 25}, "保存して閉じる(&S)"},
                           {"btnClose", {176, 104}, {113, 25}, "閉じる(&X)"}});
    EXPECT_EQ(Find<QLineEdit>(dialog, "txtUserID")->nextInFocusChain(),
              Find<QPushButton>(dialog, "btnSave"));
    // Like the connection dialog, this one names a missing address or a missing user ID, each with
    // its own message.
    EXPECT_EQ(TfrmUserOption::getErrorMessage("", "x"),
              QStringLiteral("サーバーIPを入力してください。"));
    EXPECT_EQ(TfrmUserOption::getErrorMessage("x", ""),
              QStringLiteral("ユーザーIDを入力してください。"));
}

TEST_F(ClientWindowTest, UserSettingsAreReadAtEveryShowingAndSavedToTheFileOnly)
{
    TfrmKivo window;
    TfrmUserOption dialog(userSettings, &window);
    dialog.show();
    auto* txtIP = Find<QLineEdit>(dialog, "txtIP");
    auto* txtUserID = Find<QLineEdit>(dialog, "txtUserID");
    auto* btnSave = Find<QPushButton>(dialog, "btnSave");
    EXPECT_TRUE(txtIP->text().isEmpty());
    EXPECT_FALSE(btnSave->isEnabled()) << "no settings file";

    txtIP->setText(QStringLiteral("192.168.0.5"));
    EXPECT_FALSE(btnSave->isEnabled());
    // Only the address is filled in, so the click lands on a disabled button and must neither save
    // nor complain.
    QTest::mouseClick(btnSave, Qt::LeftButton);
    EXPECT_TRUE(messages.isEmpty()) << "a disabled button does nothing";
    txtUserID->setText(QStringLiteral("花子"));
    EXPECT_TRUE(btnSave->isEnabled());
    QTest::mouseClick(btnSave, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(FileBytes(settings),
              QByteArray("192.168.0.5\r\n") + Sjis(QStringLiteral("花子")) + "\r\n");
    // Saving changes the file for later use; the running window neither connects nor shows the new
    // values.
    EXPECT_EQ(Find<QLabel>(window, "StatusBar1Text")->text(), QStringLiteral("TEST Status"));

    // The file changes while the dialog is closed, and a box holds text that was never saved.
    // Showing the dialog must read the file again and replace that text.
    WriteSettings("other\r\nname\r\n");
    txtIP->setText(QStringLiteral("unsaved edit"));
    dialog.show();
    EXPECT_EQ(txtIP->text(), QStringLiteral("other"));
    EXPECT_EQ(txtUserID->text(), QStringLiteral("name"));
    QTest::mouseClick(Find<QPushButton>(dialog, "btnClose"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());

    // A folder in the file's place cannot be opened: read as no file, silently; saving
    // onto it fails and leaves the dialog open.
    txtIP->setText(QStringLiteral("unsaved edit"));
    // The file has to go first, as a folder cannot be made under a name that is taken.
    QFile::remove(settings);
    ASSERT_TRUE(QDir().mkdir(settings));
    dialog.show();
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(txtIP->text().isEmpty());
    EXPECT_TRUE(txtUserID->text().isEmpty());
    EXPECT_FALSE(btnSave->isEnabled());
    txtIP->setText(QStringLiteral("host"));
    txtUserID->setText(QStringLiteral("taro"));
    QTest::mouseClick(btnSave, Qt::LeftButton);
    // Staying open keeps what was typed, so the person can try again once the error has been told.
    EXPECT_TRUE(dialog.isVisible()) << "a failed save leaves the dialog open";
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(ClientWindowTest, AboutBoxShowsNameVersionAndIcon)
{
    TfrmAbout about;
    EXPECT_EQ(about.objectName(), QStringLiteral("frmAbout"));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("バージョン情報"));
    EXPECT_EQ(about.size(), QSize(280, 121));
    EXPECT_EQ(about.pos(), QPoint(586, 158));
    // 200 of 255 is about 0.784; the tolerance covers the rounding when the window stores its
    // opacity.
    EXPECT_NEAR(about.windowOpacity(), 200.0 / 255.0, 0.01);
    // Positions are relative to the parent widget, so the two labels in Panel1 have small
    // coordinates although they lie lower in the dialog.
    ExpectLaidOut(about, {{"Image1", {8, 8}, {33, 33}},
                          {"Label1", {96, 8}, {}, "Kivo"},
                          {"Label4", {56, 32}, {}, "バージョン：1.00"},
                          {"Label2", {160, 32}},
                          {"Panel1", {8, 56}, {185, 57}},
                          {"Label3", {8, 13}}, // in Panel1
                          {"Label5", {8, 37}}, // in Panel1
                          {"btnOK", {200, 88}, {75, 25}, "OK"}});
    // The picture is 32 pixels square, one less each way than the label that holds it.
    EXPECT_EQ(Find<QLabel>(about, "Image1")->pixmap().size(), QSize(32, 32));
    auto* name = Find<QLabel>(about, "Label1");
    EXPECT_TRUE(name->font().bold());
    EXPECT_EQ(name->font().pixelSize(), 16);
    for (const char* line : {"Label2", "Label3", "Label5"})
        EXPECT_FALSE(Find<QLabel>(about, line)->text().isEmpty()) << line;
    auto* ok = Find<QPushButton>(about, "btnOK");
    about.show();
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(about.isVisible());
}

TEST_F(ClientWindowTest, WindowsCarryTheProgramsIcon)
{
    TfrmKivo window;
    EXPECT_FALSE(window.windowIcon().isNull());
    // The icon carries six sizes, so title bars and task switchers can pick a fitting one instead
    // of scaling.
    EXPECT_EQ(window.windowIcon().availableSizes().size(), 6);
}

} // namespace
