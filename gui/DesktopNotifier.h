#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

// Shows one notice at a time through the desktop's notification service
// (org.freedesktop.Notifications): a new notice replaces the one on screen instead of
// stacking. Calls are asynchronous; without a service, notices are simply not shown.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // iconName names the program's icon in the icon theme and its desktop entry.
    DesktopNotifier(const QString& appName, const QString& iconName,
                    const QDBusConnection& bus = QDBusConnection::sessionBus(),
                    QObject* parent = nullptr);

    // The texts are shown as given; markup characters are escaped when the service reads
    // markup.
    void show(const QString& summary, const QString& body);
    // Takes the notice off the screen and out of the desktop's list, and drops one that
    // waits to be sent.
    void withdraw();

signals:
    // The user clicked the notice on screen. activationToken is what the service handed
    // with the click for raising a window (empty when it sent none).
    void activated(const QString& activationToken);

private slots:
    void actionInvoked(uint id, const QString& actionKey);
    void activationTokenSent(uint id, const QString& activationToken);
    void notificationClosed(uint id, uint reason);

private:
    struct Notice {
        QString summary;
        QString body;
    };
    void send(const Notice& notice);
    void sendWaiting();
    void closeShown();
    void sent(QDBusPendingCallWatcher* call);
    void capabilitiesRead(QDBusPendingCallWatcher* call);

    QString m_appName;
    QString m_iconName;
    QDBusConnection m_bus;
    std::optional<bool> m_readsMarkup; // asked once, before the first notice
    uint m_shownId = 0;                // 0: none on screen that we know of
    bool m_calling = false;
    bool m_withdrawWhenAnswered = false; // a call under way may yet put a notice on screen
    QString m_activationToken;           // comes just before the click it belongs to
    // The newest notice that came while a call was under way; sent once the call is
    // answered, so that it replaces the notice on screen rather than stacking beside it.
    std::optional<Notice> m_waiting;
};
