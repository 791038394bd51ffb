#include "MessagePane.h"

#include "MessageHistory.h"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

MessagePane::MessagePane(QWidget* parent)
    : QPlainTextEdit(parent)
{
    // Nothing here is edited, and an undo stack would keep every line the pane drops.
    setUndoRedoEnabled(false);
    // Qt drops the oldest block itself as a new one comes, far cheaper than a removal of ours.
    setMaximumBlockCount(int(MessageHistory::Bounds().lines));
}

void MessagePane::addLine(const QString& text)
{
    appendPlainText(text);
    m_lineCount = qMin<qsizetype>(m_lineCount + 1, maximumBlockCount());
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Lines beyond the block count Qt keeps: those of a client that keeps fewer than that, when
// its lines are long. The caret and a selection stay on the text they were on.
void MessagePane::keepLast(qsizetype lines)
{
    const qsizetype count = m_lineCount - lines;
    if (count <= 0)
        return;
    m_lineCount -= count;
    if (m_lineCount == 0) {
        clear();
        return;
    }
    QTextCursor cursor(document());
    cursor.setPosition(document()->findBlockByNumber(int(count)).position(),
                       QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void MessagePane::setLines(const QStringList& lines)
{
    const QStringList shown = lines.mid(std::max<qsizetype>(0, lines.size() - maximumBlockCount()));
    if (shown.isEmpty())
        clear();
    else
        setPlainText(shown.join(u'\n'));
    m_lineCount = shown.size();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

qsizetype MessagePane::lineAt(QPoint point) const
{
    const QTextBlock block = cursorForPosition(point).block();
    if (!block.isValid() || block.blockNumber() >= m_lineCount)
        return -1;
    if (!lineBox(block).contains(point))
        return -1;
    return block.blockNumber();
}

QRectF MessagePane::lineBox(const QTextBlock& block) const
{
    return blockBoundingGeometry(block).translated(contentOffset());
}

QString MessagePane::toolTipAt(QPoint point) const
{
    return tipFor(lineAt(point));
}

QString MessagePane::tipFor(qsizetype line) const
{
    if (line < 0 || !m_tipSource)
        return QString();
    return m_tipSource(line);
}

bool MessagePane::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QPlainTextEdit::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const qsizetype line = lineAt(help->pos());
    const QString tip = tipFor(line);
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // Leaving the line's box hides the tip, so the next line shows its own.
    const QRectF box = lineBox(document()->findBlockByNumber(int(line)));
    QToolTip::showText(help->globalPos(), tip, viewport(), box.toAlignedRect());
    return true;
}

// A click places the caret itself, and a selection being made is kept.
void MessagePane::focusInEvent(QFocusEvent* event)
{
    if (event->reason() != Qt::MouseFocusReason && !textCursor().hasSelection()) {
        moveCursor(QTextCursor::End);
        moveCursor(QTextCursor::StartOfBlock);
    }
    QPlainTextEdit::focusInEvent(event);
}

// The word under the pointer is selected as usual, then the line is asked for.
void MessagePane::mouseDoubleClickEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    const qsizetype line = lineAt(event->position().toPoint());
    if (line >= 0)
        emit lineActivated(line);
}

void MessagePane::keyPressEvent(QKeyEvent* event)
{
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                       (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int line = textCursor().blockNumber();
    if (!enter || line >= m_lineCount) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    emit lineActivated(line);
}
