/*
 * Filters the application's input method events, keeps in m_composing the object that last had
 * composing text, and resets the input method when that text vanishes with nothing committed.
 */
#include "InputMethodGuard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>

InputMethodGuard::InputMethodGuard(QCoreApplication& application)
    : QObject(&application)
{
    application.installEventFilter(this);
}

bool InputMethodGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::InputMethod)
        return false;
    const auto* change = static_cast<const QInputMethodEvent*>(event);
    const bool hidden = change->preeditString().isEmpty() && change->commitString().isEmpty();
    if (hidden && m_composing == watched)
        QGuiApplication::inputMethod()->reset();
    m_composing = change->preeditString().isEmpty() ? nullptr : watched;
    // The event still has to reach its receiver, which updates its own composing text from it.
    return false;
}
