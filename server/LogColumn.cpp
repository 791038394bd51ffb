/*
 * Paints a mark over rows too wide for the viewport and offers their text as a tool tip. Both
 * paths share one test, isCut(), and one geometry, rowOf(), so a tip appears just where a mark
 * does. Width and scroll position are read afresh on each call.
 */
#include "LogColumn.h"

#include <QHelpEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>

namespace {
const QString Ellipsis = QStringLiteral("…");
} // namespace

LogColumn::LogColumn(QWidget* parent)
    : QPlainTextEdit(parent)
{
    // isCut() measures a block's first layout line alone, which is the whole text only while
    // wrapping is off.
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

bool LogColumn::isCut(const QTextBlock& block) const
{
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return false;
    // With a margin of 2 and a viewport 113 wide, text 109 wide ends at 111 and fits; at 110 it is
    // cut.
    const qreal right = document()->documentMargin() + layout->lineAt(0).naturalTextWidth();
    return right > viewport()->width() - document()->documentMargin();
}

QRectF LogColumn::rowOf(const QTextBlock& line) const
{
    return blockBoundingGeometry(line).translated(contentOffset());
}

QString LogColumn::toolTipAt(QPoint point) const
{
    const QTextBlock block = cursorForPosition(point).block();
    // The cursor snaps to the nearest text, so a point below the last row still yields a block;
    // the row test rejects it.
    if (!block.isValid() || !rowOf(block).contains(point) || !isCut(block))
        return QString();
    return block.text();
}

// The mark covers the row's last characters at the column's right edge.
void LogColumn::markCut(QPainter& painter, const QRectF& row) const
{
    const qreal width = fontMetrics().horizontalAdvance(Ellipsis) + document()->documentMargin();
    const QRectF mark(viewport()->width() - width, row.top(), width, row.height());
    painter.fillRect(mark, palette().base());
    painter.drawText(mark, Qt::AlignLeft | Qt::AlignVCenter, Ellipsis);
}

void LogColumn::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    QPainter painter(viewport());
    painter.setPen(palette().text().color());
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF row = rowOf(block);
        if (row.top() > event->rect().bottom())
            break;
        if (isCut(block))
            markCut(painter, row);
    }
}

bool LogColumn::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QPlainTextEdit::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = toolTipAt(help->pos());
    if (tip.isEmpty()) {
        // A tip left from another row would otherwise linger.
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), tip, viewport());
    }
    return true;
}
