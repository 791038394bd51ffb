#pragma once

#include <QDialog>

// A read-only window over one chat line shown whole, for a line the message pane shows cut.
// Escape or 閉じる closes it; the text can be selected and copied.
class LineViewer : public QDialog {
    Q_OBJECT
public:
    LineViewer(const QString& text, QWidget* parent);
};
