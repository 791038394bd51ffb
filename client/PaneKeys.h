#pragma once

#include <QList>
#include <QObject>

class QKeyEvent;

class QAbstractItemView;
class QAbstractScrollArea;
class QLineEdit;
class QWidget;

// The main window's keys beyond Tab, which stays between the input line and its button:
// F6 and Shift+F6 move the focus round the panes (input line, message pane, member list),
// and the paging keys typed in the input line scroll the message pane while the focus
// stays where the user types. Ctrl+C in the member list copies every selected member, one
// per line in the list's order. The window owns it.
class PaneKeys : public QObject {
    Q_OBJECT
public:
    PaneKeys(QWidget& window, QLineEdit& input, QAbstractScrollArea& messages,
             QAbstractItemView& members);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cycle(int step);
    bool scrollMessages(const QKeyEvent& key);
    void copySelectedMembers();

    QList<QWidget*> m_panes;
    QAbstractScrollArea& m_messages;
    QAbstractItemView& m_members;
};
