/*
 * Turns announced texts into a child widget that is shown again under a new accessible name. A
 * text goes from announce() through the rate limiter, which calls speak() when it is due. An event
 * filter on the window restarts the limiter when the window loses activation.
 */
#include "ArrivalNotice.h"

#include "AccessibleRole.h"
#include "VisibleText.h"

#include <QEvent>

ArrivalNotice::ArrivalNotice(QWidget& window)
    : QWidget(&window)
    , m_window(window)
    , m_spoken(Interval, [this](const QString& text) { speak(text); })
{
    setAccessibleRole(staticMetaObject, QAccessible::Notification);
    setObjectName(QStringLiteral("arrivalNotice"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    hide();
    window.installEventFilter(this);
}

void ArrivalNotice::announce(const QString& text)
{
    m_spoken.offer(text);
}

// Cut after escaping, so that the bound holds however many controls the text has.
QString ArrivalNotice::spokenOf(const QString& text)
{
    return VisibleText::shortened(VisibleText::escape(text), TextLength);
}

void ArrivalNotice::speak(const QString& text)
{
    // Hidden first, because showing a visible widget changes nothing; the name is set before it
    // shows.
    hide();
    setAccessibleName(spokenOf(text));
    show();
}

bool ArrivalNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window && event->type() == QEvent::ActivationChange &&
        !m_window.isActiveWindow())
        m_spoken.restart();
    return QWidget::eventFilter(watched, event);
}
