/*
 * Checks what a screen reader gets from a QLineEdit through QAccessible: attribute runs, words and
 * sentences, character rectangles, and edits made from outside. Some tests hold the answers
 * against fixed numbers. Others build a pair of boxes, drive both alike, and take the answers of
 * Qt's own interface as the expected ones. That pairing hangs on order, because an interface stays
 * with its box once made: Qt's has to be asked for while the factory is out, and before anything
 * else touches that box.
 */
#include "LineEditAccessible.h"
#include "Printers.h"

#include <QAccessible>
#include <QIntValidator>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <functional>

// The line edit as a screen reader reads it through the accessible text interface.
namespace {

// The pointer belongs to the box's accessible interface, which Qt keeps and deletes with the box,
// so the caller neither frees it nor uses it after the box is gone. Null when there is no
// interface or it offers no text.
QAccessibleTextInterface* TextOf(QLineEdit& box)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&box);
    return accessible ? accessible->textInterface() : nullptr;
}

// The -9 is no answer that a test here expects, so a call that leaves its outputs unwritten fails
// instead of passing by chance.
struct AttributeRun {
    int start = -9;
    int end = -9;
};

// Only the range is kept; the attribute string that the call returns plays no part in these tests.
AttributeRun RunAt(QAccessibleTextInterface& text, int offset)
{
    AttributeRun run;
    text.attributes(offset, &run.start, &run.end);
    return run;
}

// A reader that builds the spoken line from the runs (Orca) keeps what the runs cover.
TEST(LineEditAttributeRuns, TheRunAtEveryCharacterCoversItAndTheEndHasTheLastRun)
{
    // One ASCII value and one Japanese value without spaces. Length counts UTF-16 units, 9 and 5,
    // so the offsets tried are 0, 4, 8 and 0, 2, 4.
    const QString values[] = {QStringLiteral("127.0.0.1"), QStringLiteral("今日は合格")};
    for (const QString& value : values) {
        QLineEdit box(value);
        QAccessibleTextInterface* text = TextOf(box);
        ASSERT_NE(text, nullptr);
        const int length = int(value.size());
        ASSERT_EQ(text->characterCount(), length);
        for (const int offset : {0, length / 2, length - 1}) {
            const AttributeRun run = RunAt(*text, offset);
            // The range is half open: the end is the first offset after the run, so a run ending
            // at the offset itself does not cover it.
            EXPECT_TRUE(0 <= run.start && run.start <= offset && offset < run.end &&
                        run.end <= length)
                << value.toStdString() << " at " << offset << ": [" << run.start << ", " << run.end
                << ")";
        }
        // The offset just past the last character belongs to no character, yet it must give the
        // last run again. The start is compared with that of the last character, so the test does
        // not prescribe how many runs the text is cut into.
        const AttributeRun last = RunAt(*text, length - 1);
        const AttributeRun end = RunAt(*text, length);
        EXPECT_EQ(end.start, last.start) << value.toStdString();
        EXPECT_EQ(end.end, length) << value.toStdString();
    }
}

// -1 stands for the end of the text.
TEST(LineEditAttributeRuns, AnEmptyBoxHasTheEmptyRunAndOffsetsOutsideHaveNone)
{
    QLineEdit empty;
    QLineEdit filled(QStringLiteral("はなこ"));
    struct Case {
        QLineEdit* box;
        int offset;
        int start;
        int end;
    };
    // For the three characters of the filled box, -1 resolves to offset 3 and gives the whole run
    // 0 to 3, while 4 and -3 lie outside and give -1 for both ends. In the empty box offset 0 is
    // also the end, so it gives 0 to 0, and 1 is already outside.
    const Case cases[] = {
        {&empty, 0, 0, 0},    {&empty, 1, -1, -1},   {&filled, -1, 0, 3},
        {&filled, 4, -1, -1}, {&filled, -3, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box->text().toStdString() + " at " + std::to_string(c.offset));
        const AttributeRun run = RunAt(*TextOf(*c.box), c.offset);
        EXPECT_EQ(run.start, c.start);
        EXPECT_EQ(run.end, c.end);
    }
}

// Qt's own interface for a box, asked for while ours is not installed.
QAccessibleInterface* QtsOwn(QLineEdit& box)
{
    // The box must not have been asked for its interface before. The answer made here stays with
    // the box, so putting the factory back afterwards does not change it, and boxes asked later
    // get ours again.
    QAccessible::removeFactory(LineEditAccessible::create);
    QAccessibleInterface* own = QAccessible::queryAccessibleInterface(&box);
    QAccessible::installFactory(LineEditAccessible::create);
    return own;
}

// Two boxes set up alike, one read through our interface and one through Qt's.
struct TwinBoxes {
    QLineEdit ours;
    QLineEdit qts;
    // Declared after the boxes because members are initialised in this order, and the initialiser
    // of this one needs a finished box.
    QAccessibleInterface* qtsRead;
    QAccessibleInterface* oursRead = nullptr;

    // Qt keeps the first interface made for a box, and setting a box up already asks for it.
    explicit TwinBoxes(const std::function<void(QLineEdit&)>& setUp)
        : qtsRead(QtsOwn(qts))
    {
        // Same size and same steps for both, so that a difference in the readings can come only
        // from the interfaces. The factory is back in place by now, which is what gives the first
        // box ours during its set-up.
        for (QLineEdit* box : {&ours, &qts}) {
            box->resize(200, 24);
            box->show();
            box->setAccessibleName(QStringLiteral("入力"));
            setUp(*box);
        }
        oursRead = QAccessible::queryAccessibleInterface(&ours);
    }
};

// The name goes into the failure trace; the function is run once on each box of a pair.
struct BoxSetUp {
    const char* name;
    std::function<void(QLineEdit&)> setUp;
};

// Qt 6.4's own textAtOffset never returns for a word or sentence at the end of the text or in
// kana, so the words read here are ASCII and the caret stays before the end.
const BoxSetUp BoxSetUps[] = {
    {"selected words",
     [](QLineEdit& box) {
         // Setting the text leaves the caret at the end, 22. Selecting 5 characters from 6 marks
         // "world" and brings the caret to 11.
         box.setText(QStringLiteral("hello world. 127.0.0.1"));
         box.setSelection(6, 5);
     }},
    {"caret mid-way",
     [](QLineEdit& box) {
         // The caret lands after the first dot, between "127." and "0.0.1".
         box.setText(QStringLiteral("127.0.0.1"));
         box.setCursorPosition(4);
     }},
    {"password",
     [](QLineEdit& box) {
         box.setText(QStringLiteral("secret"));
         box.setEchoMode(QLineEdit::Password);
     }},
    {"no echo",
     [](QLineEdit& box) {
         box.setText(QStringLiteral("secret"));
         box.setEchoMode(QLineEdit::NoEcho);
     }},
    {"read-only, empty, with a placeholder",
     [](QLineEdit& box) {
         box.setReadOnly(true);
         box.setPlaceholderText(QStringLiteral("ユーザID"));
     }},
};

// Flattens what an interface tells into one string, so that two interfaces are compared with a
// single expectation and a failure shows the differing part in its context. The interface must
// offer text, as it is used without a check.
std::string Reading(QAccessibleInterface& read)
{
    QAccessibleTextInterface& text = *read.textInterface();
    const QAccessible::State state = read.state();
    std::string out = std::to_string(read.role()) +
                      " name=" + read.text(QAccessible::Name).toStdString() +
                      " value=" + read.text(QAccessible::Value).toStdString() +
                      " description=" + read.text(QAccessible::Description).toStdString();
    out += " editable=" + std::to_string(state.editable) +
           " readOnly=" + std::to_string(state.readOnly) +
           " password=" + std::to_string(state.passwordEdit) +
           " selectable=" + std::to_string(state.selectableText) +
           " focusable=" + std::to_string(state.focusable) +
           " editableInterface=" + std::to_string(read.editableTextInterface() != nullptr);
    // Both are used again by the loop below, so a reader that left them alone would show the
    // numbers of the call before.
    int start = 0;
    int end = 0;
    text.selection(0, &start, &end);
    // The point is the centre of the interface's own rectangle, since the two boxes of a pair are
    // separate windows and may lie at different places on the screen.
    out += " count=" + std::to_string(text.characterCount()) +
           " caret=" + std::to_string(text.cursorPosition()) +
           " selections=" + std::to_string(text.selectionCount()) +
           " selection=" + std::to_string(start) + "-" + std::to_string(end) +
           " text=" + text.text(0, text.characterCount()).toStdString() +
           " part=" + text.text(2, 5).toStdString() +
           " offsetAtPoint=" + std::to_string(text.offsetAtPoint(read.rect().center())) + "\n";
    using Boundary = QAccessible::TextBoundaryType;
    using Reader = QString (QAccessibleTextInterface::*)(int, Boundary, int*, int*) const;
    // Pointers to the interface's virtual methods: a call through them still reaches the override
    // of the object at hand, so one loop serves all three directions.
    const std::pair<const char*, Reader> readers[] = {
        {"before", &QAccessibleTextInterface::textBeforeOffset},
        {"at", &QAccessibleTextInterface::textAtOffset},
        {"after", &QAccessibleTextInterface::textAfterOffset},
    };
    for (const auto& [readerName, reader] : readers) {
        for (const Boundary boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary,
                                        QAccessible::SentenceBoundary, QAccessible::LineBoundary}) {
            for (const int offset : {-2, 0, 3, 7}) {
                const QString piece = (text.*reader)(offset, boundary, &start, &end);
                out += std::string(readerName) + " " + std::to_string(boundary) + " " +
                       std::to_string(offset) + ": " + piece.toStdString() + " " +
                       std::to_string(start) + "-" + std::to_string(end) + "\n";
            }
        }
    }
    return out;
}

// Everything but the runs is read as from Qt's own line-edit interface.
TEST(LineEditAccessibleAsQtsOwn, ReadsTheSame)
{
    for (const BoxSetUp& setUp : BoxSetUps) {
        SCOPED_TRACE(setUp.name);
        TwinBoxes boxes(setUp.setUp);
        // Without these two checks a pair that got the same interface twice would agree with
        // itself and prove nothing.
        ASSERT_NE(dynamic_cast<LineEditAccessible*>(boxes.oursRead), nullptr);
        ASSERT_EQ(dynamic_cast<LineEditAccessible*>(boxes.qtsRead), nullptr);
        EXPECT_EQ(Reading(*boxes.oursRead), Reading(*boxes.qtsRead));
    }
}

TEST(LineEditAccessibleAsQtsOwn, EditsTheSame)
{
    using Edit = std::function<void(QAccessibleInterface&)>;
    const std::pair<const char*, Edit> edits[] = {
        {"insert",
         [](QAccessibleInterface& read) {
             read.editableTextInterface()->insertText(3, QStringLiteral("ｘ"));
         }},
        {"delete",
         [](QAccessibleInterface& read) { read.editableTextInterface()->deleteText(1, 4); }},
        {"replace",
         [](QAccessibleInterface& read) {
             read.editableTextInterface()->replaceText(0, 3, QStringLiteral("192"));
         }},
        {"value",
         [](QAccessibleInterface& read) {
             read.setText(QAccessible::Value, QStringLiteral("はなこ"));
         }},
        {"selection",
         [](QAccessibleInterface& read) { read.textInterface()->setSelection(0, 2, 6); }},
        {"added selection",
         [](QAccessibleInterface& read) { read.textInterface()->addSelection(1, 3); }},
        {"removed selection",
         [](QAccessibleInterface& read) {
             // Something has to be selected first, or the removal would have nothing to undo.
             read.textInterface()->setSelection(0, 2, 6);
             read.textInterface()->removeSelection(0);
         }},
        {"caret", [](QAccessibleInterface& read) { read.textInterface()->setCursorPosition(5); }},
        {"scrolled to",
         [](QAccessibleInterface& read) { read.textInterface()->scrollToSubstring(2, 6); }},
    };
    for (const auto& [editName, edit] : edits) {
        SCOPED_TRACE(editName);
        // A new pair for each edit, so no text, caret or selection is left over from the one
        // before.
        TwinBoxes boxes([](QLineEdit& box) { box.setText(QStringLiteral("127.0.0.1")); });
        edit(*boxes.oursRead);
        edit(*boxes.qtsRead);
        // The boxes themselves are compared, not what their interfaces say of them.
        EXPECT_EQ(boxes.ours.text(), boxes.qts.text());
        EXPECT_EQ(boxes.ours.cursorPosition(), boxes.qts.cursorPosition());
        EXPECT_EQ(boxes.ours.selectedText(), boxes.qts.selectedText());
    }
}

// A value the box's validator refuses is not set through the interface either.
TEST(LineEditAccessibleAsQtsOwn, AValueTheValidatorRefusesIsKept)
{
    QLineEdit box(QStringLiteral("42"));
    QIntValidator digits(0, 999);
    box.setValidator(&digits);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&box);
    // The refused text must leave "42" standing. The accepted one after it shows that setting a
    // value works at all, so the first expectation cannot hold merely because nothing is ever set.
    read->setText(QAccessible::Value, QStringLiteral("abc"));
    EXPECT_EQ(box.text(), QStringLiteral("42"));
    read->setText(QAccessible::Value, QStringLiteral("127"));
    EXPECT_EQ(box.text(), QStringLiteral("127"));
}

// A reader asks for the word at the caret as it moves by words (Orca: Ctrl+Left): Qt 6.4's own
// search spins for ever on these, and the program with it.
TEST(LineEditWords, AreFoundWhereQtsOwnSearchNeverReturns)
{
    struct Case {
        QString value;
        QAccessible::TextBoundaryType boundary;
        int offset;
        QString piece;
        int start;
        int end;
    };
    // At the end of the text the piece is empty and both ends equal the length; -1 resolves to
    // that same place, 9 here. Kana without a break count as one word, 0 to 3.
    const Case cases[] = {
        {QStringLiteral("はなこ"), QAccessible::WordBoundary, 0, QStringLiteral("はなこ"), 0, 3},
        {QStringLiteral("はなこ"), QAccessible::SentenceBoundary, 3, QString(), 3, 3},
        {QStringLiteral("a"), QAccessible::WordBoundary, 1, QString(), 1, 1},
        {QStringLiteral("127.0.0.1"), QAccessible::WordBoundary, 9, QString(), 9, 9},
        {QStringLiteral("127.0.0.1"), QAccessible::SentenceBoundary, -1, QString(), 9, 9},
        // The caret, at the end after the value was set.
        {QStringLiteral("127.0.0.1"), QAccessible::WordBoundary, -2, QString(), 9, 9},
        {QStringLiteral("hello world"), QAccessible::WordBoundary, 11, QString(), 11, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString() + " boundary " + std::to_string(c.boundary) + " at " +
                     std::to_string(c.offset));
        // A new box has its caret behind the last character, which the case with -2 counts on. A
        // search that does not end shows as a hanging test, not as a failed expectation.
        QLineEdit box(c.value);
        int start = -9;
        int end = -9;
        EXPECT_EQ(TextOf(box)->textAtOffset(c.offset, c.boundary, &start, &end), c.piece);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
}

// Characters are placed left to right inside the box, one after the other.
TEST(LineEditAccessibleCharacters, SitInTheBoxInOrder)
{
    // Narrow and wide characters and a space, so the widths differ from one to the next.
    QLineEdit box(QStringLiteral("127.0.0.1 はなこ"));
    box.resize(300, 24);
    box.show();
    box.setCursorPosition(3);
    QAccessibleTextInterface* text = TextOf(box);
    // Character rectangles are in screen coordinates, so the box is mapped there as well.
    const QRect onScreen(box.mapToGlobal(QPoint(0, 0)), box.size());
    // Starting from the first character's own left edge leaves the margin of the box open; the one
    // pixel allowed below takes up rounding.
    int right = text->characterRect(0).left();
    for (int offset = 0; offset < text->characterCount(); ++offset) {
        const QRect character = text->characterRect(offset);
        SCOPED_TRACE(offset);
        EXPECT_TRUE(onScreen.contains(character)) << character.x() << "," << character.y();
        EXPECT_NEAR(character.left(), right, 1) << "where the one before ends";
        EXPECT_GT(character.width(), 0);
        // Not QRect::right(), which is one less than left plus width.
        right = character.left() + character.width();
    }
    // The end has a caret position but no character, hence the null rectangle.
    EXPECT_EQ(text->characterRect(text->characterCount()), QRect());
}

} // namespace
