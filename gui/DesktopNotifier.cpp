/*
 * Sends notices over D-Bus with at most one GetCapabilities or Notify call awaiting its answer,
 * marked by m_calling. show() stores the notice in m_waiting; the first one asks for the service's
 * capabilities, later ones go straight out. Both answers end in sendWaiting(), which closes a
 * withdrawn notice and then sends the newest waiting one. The service's signals are compared with
 * m_shownId, so those about other programs' notices have no effect.
 */
#include "DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <utility>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");
constexpr int ServerDecidesExpiry = -1;

QDBusMessage methodCall(const QString& method)
{
    return QDBusMessage::createMethodCall(Service, Path, Interface, method);
}

} // namespace

DesktopNotifier::DesktopNotifier(const QString& appName, const QString& iconName,
                                 const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_appName(appName)
    , m_iconName(iconName)
    , m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(Service, Path, Interface, QStringLiteral("ActivationToken"), this,
                  SLOT(activationTokenSent(uint, QString)));
    m_bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

void DesktopNotifier::show(const QString& summary, const QString& body)
{
    if (!m_bus.isConnected())
        return;
    m_waiting = Notice{summary, body};
    // The answer to the call under way leads to sendWaiting(), which picks this notice up. Of
    // three notices shown in the meantime only the third goes out, since each overwrites the one
    // before.
    if (m_calling)
        return;
    if (m_readsMarkup.has_value()) {
        sendWaiting();
        return;
    }
    m_calling = true;
    auto* call = new QDBusPendingCallWatcher(
        m_bus.asyncCall(methodCall(QStringLiteral("GetCapabilities"))), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::capabilitiesRead);
}

void DesktopNotifier::withdraw()
{
    m_waiting.reset();
    if (m_calling) {
        // A Notify under way has not yet told its id, so closing has to wait for the answer.
        m_withdrawWhenAnswered = true;
        return;
    }
    closeShown();
}

void DesktopNotifier::closeShown()
{
    if (m_shownId == 0)
        return;
    QDBusMessage close = methodCall(QStringLiteral("CloseNotification"));
    // With the id zeroed at once, the next Notify opens a new notice instead of naming the closed
    // one, and the NotificationClosed signal for the old id no longer matches.
    close << std::exchange(m_shownId, 0);
    m_bus.asyncCall(close);
}

// A notice asked for after the withdrawal waits until the withdrawn one is closed, so that
// it is not replaced and then closed with it.
void DesktopNotifier::sendWaiting()
{
    m_calling = false;
    if (std::exchange(m_withdrawWhenAnswered, false))
        closeShown();
    if (m_waiting)
        send(*std::exchange(m_waiting, std::nullopt));
}

void DesktopNotifier::send(const Notice& notice)
{
    QDBusMessage notify = methodCall(QStringLiteral("Notify"));
    const QString body = m_readsMarkup.value_or(false) ? notice.body.toHtmlEscaped() : notice.body;
    const QVariantMap hints{{QStringLiteral("desktop-entry"), m_iconName},
                            {QStringLiteral("category"), QStringLiteral("im.received")}};
    // The order and types must match the signature of Notify. The second argument is the id to
    // replace, where 0 asks for a new notice; the actions are a flat list of key and label pairs.
    notify << m_appName << m_shownId << m_iconName << notice.summary << body
           << QStringList{DefaultAction, QStringLiteral("開く")} << hints << ServerDecidesExpiry;
    m_calling = true;
    auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(notify), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::sent);
}

void DesktopNotifier::sent(QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    // After an error the former id stays, so the next notice still asks to replace that one.
    if (!reply.isError())
        m_shownId = reply.value();
    sendWaiting();
}

void DesktopNotifier::capabilitiesRead(QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    const QDBusPendingReply<QStringList> reply = *call;
    // A failed call counts as no markup and still sets the value, so the question is not repeated.
    m_readsMarkup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
    sendWaiting();
}

void DesktopNotifier::actionInvoked(uint id, const QString& actionKey)
{
    // Taken before the id is checked: a token serves one action at most and cannot linger for a
    // later click.
    const QString token = std::exchange(m_activationToken, QString());
    if (id != 0 && id == m_shownId && actionKey == DefaultAction)
        emit activated(token);
}

void DesktopNotifier::activationTokenSent(uint id, const QString& activationToken)
{
    // m_shownId is 0 while no notice is known, so a signal carrying id 0 must be ruled out
    // separately.
    if (id != 0 && id == m_shownId)
        m_activationToken = activationToken;
}

void DesktopNotifier::notificationClosed(uint id, uint)
{
    if (id == m_shownId)
        m_shownId = 0;
}
