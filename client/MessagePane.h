#pragma once

#include <QPlainTextEdit>
#include <QTextBlock>

#include <functional>
#include <utility>

// memMessage: one block per chat line kept in memory, so block n is kept line n of the client.
// Hovering a line shows the tip its source gives for that line. Reached from the keyboard, the
// caret starts on the newest line, from where lines can be read, selected and copied.
// Double-clicking a line or pressing Enter on the caret's line asks for that line (lineActivated).
class MessagePane : public QPlainTextEdit {
    Q_OBJECT
public:
    using TipSource = std::function<QString(qsizetype line)>;

    explicit MessagePane(QWidget* parent = nullptr);

    void setTipSource(TipSource source) { m_tipSource = std::move(source); }
    // Adds the line as the new last block and scrolls to it.
    void addLine(const QString& text);
    // Drops the oldest lines beyond the newest ones given, as the client forgets them.
    void keepLast(qsizetype lines);
    // Shows these lines instead of those it showed, scrolled to the newest.
    void setLines(const QStringList& lines);

    // The line under a point of the viewport; -1 where there is none.
    qsizetype lineAt(QPoint point) const;
    QString toolTipAt(QPoint point) const;

signals:
    void lineActivated(qsizetype line);

protected:
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF lineBox(const QTextBlock& block) const;
    QString tipFor(qsizetype line) const;

    TipSource m_tipSource;
    qsizetype m_lineCount = 0;
};
