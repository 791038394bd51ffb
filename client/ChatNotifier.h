#pragma once

#include "ChatClient.h"
#include "DesktopNotifier.h"
#include "LatestPerInterval.h"

#include <QObject>
#include <QString>

#include <chrono>

class QWidget;

// Tells the desktop about chat lines from others that arrive while the window is in the
// background, at most one notice an interval: the first line is told at once, and when the
// interval is over the latest of the lines that came within it replaces that notice. Clicking
// the notice brings the window to the front, and the notice is withdrawn once the window is
// active again. Lives as the window's child and watches the window's
// client, which the window also owns.
class ChatNotifier : public QObject {
    Q_OBJECT
public:
    ChatNotifier(QWidget& window, ChatClient& client,
                 const QDBusConnection& bus = QDBusConnection::sessionBus());

    struct Notice {
        QString summary; // the sender; empty when the line names none
        QString body;    // what was said
    };
    // A chat line's sender and text as a notice shows them: each cut to a length a notice
    // can show (counted before escaping), control characters visible.
    static Notice noticeFor(const QString& sender, const QString& text);

    static constexpr qsizetype SummaryLength = 64;
    static constexpr qsizetype BodyLength = 240;
    // A person reads no faster; a flood costs the desktop one notice a second.
    static constexpr std::chrono::milliseconds Interval{1000};

    void setInterval(std::chrono::milliseconds interval) { m_shown.setInterval(interval); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void chatLineAdded(const ChatClient::Line& line);
    void bringWindowToFront(const QString& activationToken);
    void show(const ChatClient::Line& line);

    QWidget& m_window;
    DesktopNotifier m_notifier;
    LatestPerInterval<ChatClient::Line> m_shown;
};
