/*
 * Types romaji into a line edit with real key presses and checks what a cancelled or committed
 * composition leaves in the box and what Enter then sends. The fixture shows a window, waits for
 * focus and switches the engine before a test presses its first key. Key presses arrive
 * asynchronously, so each step waits for its effect: the watcher's preedit for the composition,
 * the list of sent lines for Enter, or the text and focus of the boxes.
 */
#include "DesktopSession.h"
#include "InputMethodGuard.h"
#include "Printers.h"
#include "Waits.h"

#include <QApplication>
#include <QBoxLayout>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QProcess>
#include <gtest/gtest.h>

// Runs in a desktop session with ibus and mozc (tests/support/in-ime-session.sh): keys go
// through the X server, the input method and Qt's input context, as a person's would.
namespace {

constexpr int EngineDeadlineMs = 30000;
constexpr int KeyDeadlineMs = 20000;
const QString Composed = QStringLiteral("てすと");

// The composition a line edit shows, as the input method last told it.
class PreeditWatcher : public QObject {
public:
    QString preedit;

protected:
    // Returning false lets the event go on to the line edit, so watching does not change how the
    // composition is handled.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::InputMethod)
            preedit = static_cast<QInputMethodEvent*>(event)->preeditString();
        return false;
    }
};

// A timeout or a non-zero exit gives an empty string, which a caller that polls sees as not ready
// yet.
QString Output(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A chat input as the client has it: Enter takes the line and empties the box. A second
// box to move the focus to.
class InputMethodTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RequireDesktopSession("input method", "KIVO_IME_SESSION");
        // A skip or a fatal failure in the call above returns only from that call, so SetUp has to
        // stop here itself.
        if (IsSkipped() || HasFatalFailure())
            return;

        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&input);
        layout->addWidget(&other);
        QObject::connect(&input, &QLineEdit::returnPressed, [this] {
            sent.append(input.text());
            input.clear();
        });
        input.installEventFilter(&watcher);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(WaitActive(window));
        input.setFocus();
        ASSERT_TRUE(WaitUntil([this] { return input.hasFocus(); }));
        // Setting the engine may fail at first, so each round sets it again and only the name read
        // back counts.
        ASSERT_TRUE(WaitUntil(
            [] {
                Output(QStringLiteral("ibus"),
                       {QStringLiteral("engine"), QStringLiteral("mozc-jp")});
                return Output(QStringLiteral("ibus"), {QStringLiteral("engine")}) ==
                       QLatin1String("mozc-jp");
            },
            EngineDeadlineMs))
            << "ibus did not take the mozc engine";
    }

    void Keys(const QStringList& arguments)
    {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << "xdotool";
    }
    void Compose()
    {
        Keys({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
              QStringLiteral("tesuto")});
        ASSERT_TRUE(WaitUntil([this] { return watcher.preedit == Composed; }, KeyDeadlineMs))
            << "composing: " << watcher.preedit.toStdString();
    }
    void Cancel()
    {
        Keys({QStringLiteral("key"), QStringLiteral("Escape")});
        // Only meaningful after Compose(): with no composition the preedit is already empty and
        // the wait would end at once.
        ASSERT_TRUE(WaitUntil([this] { return watcher.preedit.isEmpty(); }, KeyDeadlineMs));
    }
    // An empty line counts too: with sentBefore 0, Enter on an empty box appends one empty string
    // and the size 1 ends the wait.
    void Enter(qsizetype sentBefore)
    {
        Keys({QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_TRUE(WaitUntil([&] { return sent.size() > sentBefore; }, KeyDeadlineMs));
    }

    InputMethodGuard guard{*qApp};
    // Declared before the boxes, which become its children through the layout: they are destroyed
    // first and detach themselves, so the window does not delete them.
    QWidget window;
    QLineEdit input;
    QLineEdit other;
    PreeditWatcher watcher;
    QStringList sent;
};

TEST_F(InputMethodTest, EnterAfterACancelledCompositionSendsNothing)
{
    Compose();
    Cancel();
    EXPECT_EQ(input.text(), QString());
    Enter(0);
    EXPECT_EQ(sent, QStringList{QString()});
    EXPECT_EQ(input.text(), QString());
}

TEST_F(InputMethodTest, ACancelledCompositionStaysCancelledWhenTheFocusMoves)
{
    Compose();
    Cancel();
    Keys({QStringLiteral("key"), QStringLiteral("Tab")});
    ASSERT_TRUE(WaitUntil([this] { return other.hasFocus(); }, KeyDeadlineMs));
    EXPECT_EQ(input.text(), QString());
    EXPECT_EQ(other.text(), QString());
}

TEST_F(InputMethodTest, TheFirstEnterCommitsAndTheSecondSends)
{
    Compose();
    // Not Enter(), which waits for a sent line: this Return only commits the composition.
    Keys({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(WaitUntil([this] { return input.text() == Composed; }, KeyDeadlineMs));
    EXPECT_TRUE(sent.isEmpty());
    Enter(0);
    EXPECT_EQ(sent, QStringList{Composed});
}

} // namespace
