/*
 * Answers a screen reader's questions about a QLineEdit, and carries out its edits, by going to
 * the widget on each call; no copy of the text or caret is kept here. Qt obtains the object
 * through the factory function and then asks it for the plain and editable text interfaces.
 * Offsets count QString's 16-bit units, and the end of a range is exclusive. Whether the text
 * itself may be told hangs on one test of the echo mode, which the reading methods make before
 * they hand out any of it.
 */
#include "LineEditAccessible.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QValidator>

namespace {

// Offsets -2 and -1 stand for the caret and the end of the text, as in IAccessible2.
constexpr int CaretOffset = -2;
constexpr int EndOffset = -1;

} // namespace

LineEditAccessible::LineEditAccessible(QLineEdit* lineEdit)
    : QAccessibleWidget(lineEdit, QAccessible::EditableText)
{
    addControllingSignal(QStringLiteral("textChanged(QString)"));
    addControllingSignal(QStringLiteral("returnPressed()"));
}

QAccessibleInterface* LineEditAccessible::create(const QString& className, QObject* object)
{
    // The exact name is enough for subclasses too: Qt asks again with each base class name until a
    // factory answers, and null lets it go on asking.
    if (className != QLatin1String("QLineEdit"))
        return nullptr;
    auto* lineEdit = qobject_cast<QLineEdit*>(object);
    return lineEdit ? new LineEditAccessible(lineEdit) : nullptr;
}

QLineEdit* LineEditAccessible::lineEdit() const
{
    // The constructor accepts nothing but a QLineEdit, so the cast needs no check.
    return static_cast<QLineEdit*>(widget());
}

bool LineEditAccessible::showsText() const
{
    // Password, NoEcho and PasswordEchoOnEdit all count as hidden, the last even while its
    // characters are visible during typing.
    return lineEdit()->echoMode() == QLineEdit::Normal;
}

QString LineEditAccessible::text(QAccessible::Text textKind) const
{
    // A hidden value is told as asterisks, so a five-character password reads "*****". With NoEcho
    // not even the length is given away: the string stays empty and the base class is asked
    // instead.
    QString shown;
    if (textKind == QAccessible::Value) {
        if (showsText())
            shown = lineEdit()->text();
        else if (lineEdit()->echoMode() != QLineEdit::NoEcho)
            shown = QString(lineEdit()->text().size(), QLatin1Char('*'));
    }
    if (shown.isEmpty())
        shown = QAccessibleWidget::text(textKind);
    // The placeholder serves as description only when the base class has none to give.
    if (shown.isEmpty() && textKind == QAccessible::Description)
        shown = lineEdit()->placeholderText();
    return shown;
}

void LineEditAccessible::setText(QAccessible::Text textKind, const QString& text)
{
    if (textKind != QAccessible::Value) {
        QAccessibleWidget::setText(textKind, text);
        return;
    }
    // A validator takes its text by reference and may rewrite it, hence the copy, and hence the
    // copy is what gets set. An Intermediate result is refused like an Invalid one, leaving the
    // old text in place.
    QString candidate = text;
    int position = 0;
    if (const QValidator* validator = lineEdit()->validator();
        validator && validator->validate(candidate, position) != QValidator::Acceptable)
        return;
    lineEdit()->setText(candidate);
}

QAccessible::State LineEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.readOnly = lineEdit()->isReadOnly();
    state.passwordEdit = !showsText();
    state.selectableText = true;
    return state;
}

void* LineEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The casts matter: each interface is a separate base at its own address inside the object,
    // and the caller turns the void pointer straight back into that interface.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString LineEditAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    const int length = characterCount();
    if (offset == CaretOffset)
        offset = cursorPosition();
    else if (offset == EndOffset)
        offset = length;
    // The offset just past the last character is valid, as the caret can stand there: in "abc"
    // offset 3 reports the run 0 to 3, while 4 reports -1 for both ends.
    if (offset < 0 || offset > length) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    // A line edit has no rich text: its one run has no attributes of its own.
    *startOffset = 0;
    *endOffset = length;
    return QString();
}

void LineEditAccessible::addSelection(int startOffset, int endOffset)
{
    // A line edit has a single selection, so adding one replaces whatever was selected.
    setSelection(0, startOffset, endOffset);
}

int LineEditAccessible::cursorPosition() const
{
    return lineEdit()->cursorPosition();
}

// The caret's rectangle is the one place QLineEdit tells where its text is drawn, scrolled and
// within its margins; a character is placed by its distance from the caret in the same layout.
QRect LineEditAccessible::characterRect(int offset) const
{
    // Empty for hidden text and at the end of the text, where no character stands to be measured.
    const QString character = text(offset, offset + 1);
    if (character.isEmpty())
        return QRect();
    QTextLayout layout(lineEdit()->text(), lineEdit()->font());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const QRect caret = lineEdit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // Qt centres the caret's rectangle on the caret.
    const qreal caretX = caret.x() + caret.width() / 2;
    // With the caret drawn at 54, and at 30 within the layout, a character at 12 in the layout
    // lands at 54 + 12 - 30 = 36. The scroll offset and margins are already contained in the 54.
    const int x = qRound(caretX + line.cursorToX(offset) - line.cursorToX(cursorPosition()));
    const QRect local(x, caret.y(), QFontMetrics(lineEdit()->font()).horizontalAdvance(character),
                      caret.height());
    return QRect(lineEdit()->mapToGlobal(local.topLeft()), local.size());
}

int LineEditAccessible::selectionCount() const
{
    return lineEdit()->hasSelectedText() ? 1 : 0;
}

int LineEditAccessible::offsetAtPoint(const QPoint& point) const
{
    return lineEdit()->cursorPositionAt(lineEdit()->mapFromGlobal(point));
}

void LineEditAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0)
        return;
    *startOffset = lineEdit()->selectionStart();
    *endOffset = *startOffset + lineEdit()->selectedText().size();
}

QString LineEditAccessible::text(int startOffset, int endOffset) const
{
    // A reversed range must stop here: from 3 to 2 the length would be -1, which mid() takes as
    // everything up to the end.
    if (startOffset > endOffset || !showsText())
        return QString();
    return lineEdit()->text().mid(startOffset, endOffset - startOffset);
}

QString LineEditAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int* startOffset, int* endOffset) const
{
    if (!showsText()) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    // Only the caret's special value is resolved here; -1 goes on to the base class unchanged.
    if (offset == CaretOffset)
        offset = cursorPosition();
    return QAccessibleTextInterface::textBeforeOffset(offset, boundaryType, startOffset, endOffset);
}

QString LineEditAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const
{
    if (!showsText()) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    if (offset == CaretOffset)
        offset = cursorPosition();
    return QAccessibleTextInterface::textAfterOffset(offset, boundaryType, startOffset, endOffset);
}

QString LineEditAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const
{
    if (!showsText()) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    if (offset == CaretOffset)
        offset = cursorPosition();
    // Words and sentences are searched for here; the other boundary types are left to the base
    // class.
    if (boundaryType == QAccessible::WordBoundary || boundaryType == QAccessible::SentenceBoundary)
        return itemAt(offset, boundaryType, startOffset, endOffset);
    return QAccessibleTextInterface::textAtOffset(offset, boundaryType, startOffset, endOffset);
}

// The word or sentence as Qt finds it: back to the nearest start or end of one, then on to the
// next; each step moves towards an end of the text, so the search ends.
QString LineEditAccessible::itemAt(int offset, QAccessible::TextBoundaryType boundaryType,
                                   int* startOffset, int* endOffset) const
{
    const QString value = lineEdit()->text();
    const int length = int(value.size());
    if (offset == EndOffset)
        offset = length;
    *startOffset = *endOffset = -1;
    if (value.isEmpty() || offset < 0 || offset > length)
        return QString();
    QTextBoundaryFinder finder(boundaryType == QAccessible::WordBoundary
                                   ? QTextBoundaryFinder::Word
                                   : QTextBoundaryFinder::Sentence,
                               value);
    // A boundary need not start or end an item, such as one between two punctuation marks, so the
    // reasons are checked as well.
    const auto atItemEdge = [&finder] {
        return bool(finder.boundaryReasons() &
                    (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem));
    };
    // In "ab cd" offset 4 steps back to 3 and then on to 5, giving "cd". Offset 2 is itself an
    // edge, the end of "ab", so it gives the space from 2 to 3.
    finder.setPosition(offset);
    while (finder.position() > 0 && !atItemEdge())
        finder.toPreviousBoundary();
    *startOffset = int(finder.position());
    while (finder.position() < length) {
        // Move before testing: the start is usually an edge itself, and testing it first would end
        // the search with an empty item.
        finder.toNextBoundary();
        if (atItemEdge())
            break;
    }
    *endOffset = int(finder.position());
    return value.mid(*startOffset, *endOffset - *startOffset);
}

void LineEditAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        lineEdit()->deselect();
}

void LineEditAccessible::setCursorPosition(int position)
{
    lineEdit()->setCursorPosition(position);
}

void LineEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // QLineEdit wants a start and a length, so 2 to 5 becomes 2 and 3.
    if (selectionIndex == 0)
        lineEdit()->setSelection(startOffset, endOffset - startOffset);
}

int LineEditAccessible::characterCount() const
{
    return int(lineEdit()->text().size());
}

// Moving the caret to the far end first leaves the start of the range in view.
void LineEditAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    lineEdit()->setCursorPosition(endIndex);
    lineEdit()->setCursorPosition(startIndex);
}

void LineEditAccessible::deleteText(int startOffset, int endOffset)
{
    // Going through setText() also moves the caret to the end and clears the selection and the
    // undo history; the same holds for inserting and replacing.
    lineEdit()->setText(lineEdit()->text().remove(startOffset, endOffset - startOffset));
}

void LineEditAccessible::insertText(int offset, const QString& text)
{
    lineEdit()->setText(lineEdit()->text().insert(offset, text));
}

void LineEditAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    // Replacing 1 to 3 of "abcd" with "X" gives "aXd". One setText() call keeps listeners from
    // seeing a state with the old part gone and the new one not yet there.
    lineEdit()->setText(lineEdit()->text().replace(startOffset, endOffset - startOffset, text));
}
