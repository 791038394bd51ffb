/*
 * Gives each watched event a repeating timer and a repeat count, held in two maps that must gain
 * and lose entries together.
 */
#include "RepeatFolder.h"

#include <QTimerEvent>

RepeatFolder::RepeatFolder(std::chrono::milliseconds window, QObject* parent)
    : QObject(parent)
    , m_window(window)
{
}

bool RepeatFolder::admit(const QString& event)
{
    if (const auto watch = m_watches.find(event); watch != m_watches.end()) {
        ++watch->count;
        return false;
    }
    // A full table remembers nothing new, so an unwatched event passes every time until a watch
    // ends.
    if (m_watches.size() >= MaxWatched)
        return true;
    const int timerId = startTimer(m_window);
    m_watches.insert(event, {timerId, 0});
    m_eventOfTimer.insert(timerId, event);
    return true;
}

quint64 RepeatFolder::pending(const QString& event) const
{
    return m_watches.value(event).count;
}

QString RepeatFolder::foldedEvent(const QString& event, quint64 count)
{
    return event + QStringLiteral("（同じエラー %1 件）").arg(count);
}

// The timer repeats while repeats come; a window with none ends the watch.
void RepeatFolder::timerEvent(QTimerEvent* timer)
{
    const QString event = m_eventOfTimer.value(timer->timerId());
    const auto watch = m_watches.find(event);
    if (watch == m_watches.end())
        return;
    // With a 1000 ms window, events at 0, 300 and 700 ms give one report, a fold of 2 at 1000 and
    // the watch's end at 2000.
    const quint64 count = watch->count;
    if (count == 0) {
        killTimer(watch->timerId);
        m_eventOfTimer.remove(watch->timerId);
        m_watches.erase(watch);
        return;
    }
    // Zeroed before the signal, so repeats a slot causes count towards the next window.
    watch->count = 0;
    emit folded(event, count);
}
