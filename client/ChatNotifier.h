#pragma once

#include "DesktopNotifier.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class ChatClient;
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
    // A chat line ("sender: text" in CP932) as a notice shows it: both parts cut to a
    // length a notice can show (counted before escaping), control characters visible.
    static Notice noticeFor(const QByteArray& line);

    static constexpr qsizetype SummaryLength = 64;
    static constexpr qsizetype BodyLength = 240;
    // A person reads no faster; a flood costs the desktop one notice a second.
    static constexpr std::chrono::milliseconds Interval{1000};

    void setInterval(std::chrono::milliseconds interval) { m_quiet.setInterval(interval); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sender and own lines are told apart in the bytes, as the user ID was sent.
    void chatLineAdded(const QString& text, const QByteArray& line);
    void bringWindowToFront(const QString& activationToken);
    void show(const QByteArray& line);
    void intervalOver();

    QWidget& m_window;
    ChatClient& m_client;
    DesktopNotifier m_notifier;
    QTimer m_quiet;                   // runs for an interval after each notice shown
    std::optional<QByteArray> m_held; // the latest line of the running interval
};
