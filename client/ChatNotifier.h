#pragma once

#include "DesktopNotifier.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class ChatClient;
class QWidget;

// Tells the desktop about chat lines from others that arrive while the window is in the
// background; clicking the notice brings the window to the front, and the notice is withdrawn
// once the window is active again. Lives as the window's child and watches the window's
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sender and own lines are told apart in the bytes, as the user ID was sent.
    void chatLineAdded(const QString& text, const QByteArray& line);
    void bringWindowToFront(const QString& activationToken);

    QWidget& m_window;
    ChatClient& m_client;
    DesktopNotifier m_notifier;
};
