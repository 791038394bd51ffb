#include "ChatNotifier.h"

#include "VisibleText.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace {

const QString Ellipsis = QStringLiteral("…");

// Cut before escaping, so that no escape is cut in half. Text decoded from CP932 has no
// surrogate pairs.
QString visible(const QString& text, qsizetype length)
{
    if (text.size() <= length)
        return VisibleText::escape(text);
    return VisibleText::escape(QStringView(text).left(length - Ellipsis.size())) + Ellipsis;
}

} // namespace

ChatNotifier::ChatNotifier(QWidget& window, ChatClient& client, const QDBusConnection& bus)
    : QObject(&window)
    , m_window(window)
    , m_notifier(QStringLiteral("Kivo"), QStringLiteral("kivo"), bus)
    , m_shown(Interval, [this](const ChatClient::Line& line) { show(line); })
{
    connect(&client, &ChatClient::chatLineAdded, this, &ChatNotifier::chatLineAdded);
    connect(&m_notifier, &DesktopNotifier::activated, this, &ChatNotifier::bringWindowToFront);
    window.installEventFilter(this);
}

ChatNotifier::Notice ChatNotifier::noticeFor(const QString& sender, const QString& text)
{
    return {visible(sender, SummaryLength), visible(text, BodyLength)};
}

void ChatNotifier::chatLineAdded(const ChatClient::Line& line)
{
    if (m_window.isActiveWindow() || line.own)
        return;
    m_shown.offer(line);
}

void ChatNotifier::show(const ChatClient::Line& line)
{
    const Notice notice = noticeFor(line.sender, line.text);
    m_notifier.show(notice.summary.isEmpty() ? m_window.windowTitle() : notice.summary,
                    notice.body);
}

bool ChatNotifier::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window && event->type() == QEvent::ActivationChange &&
        m_window.isActiveWindow()) {
        // The window shows the lines held back; the next line away is told at once.
        m_shown.restart();
        m_notifier.withdraw();
    }
    return QObject::eventFilter(watched, event);
}

// Under Wayland a window may take the focus only with a token from the compositor; Qt's
// Wayland plugin uses the one in XDG_ACTIVATION_TOKEN when the window asks to be activated.
// Elsewhere the urgency hint stays until the window is seen.
void ChatNotifier::bringWindowToFront(const QString& activationToken)
{
    if (!activationToken.isEmpty() && QGuiApplication::platformName().startsWith(u"wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}
