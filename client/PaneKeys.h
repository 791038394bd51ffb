#pragma once

#include <QList>
#include <QObject>

class QAbstractScrollArea;
class QLineEdit;
class QWidget;

// The main window's keys beyond Tab, which stays between the input line and its button:
// F6 and Shift+F6 move the focus round the panes (input line, message pane, member list),
// and the paging keys typed in the input line scroll the message pane while the focus
// stays where the user types. The window owns it.
class PaneKeys : public QObject {
    Q_OBJECT
public:
    PaneKeys(QWidget& window, QLineEdit& input, QAbstractScrollArea& messages, QWidget& members);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cycle(int step);

    QList<QWidget*> m_panes;
    QAbstractScrollArea& m_messages;
};
