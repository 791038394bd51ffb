#pragma once

#include <QPlainTextEdit>

// A column of the server's log: every line takes exactly one row, so line n of one column
// stays level with line n of the others whatever its length. A line wider than the column
// ends in "…" on screen and shows whole in a tool tip; the text itself stays whole.
class LogColumn : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogColumn(QWidget* parent = nullptr);

    // The whole line under a point of the viewport when the column cuts it, else empty.
    QString toolTipAt(QPoint point) const;
    // Where the line's row is in the viewport.
    QRectF rowOf(const QTextBlock& line) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    bool isCut(const QTextBlock& block) const;
    void markCut(QPainter& painter, const QRectF& row) const;
};
