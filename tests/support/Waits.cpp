#include "Waits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

bool Wait(const std::function<bool()>& done, int timeoutMs, int pollMs)
{
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    // Wakes the blocked loop at the deadline, and every pollMs when polling.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(pollMs > 0 ? pollMs : timeoutMs);
    for (;;) {
        // Objects deleted later go as they would in a running event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

} // namespace

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    return Wait(done, timeoutMs, 0);
}

bool PollUntil(const std::function<bool()>& done, int timeoutMs, int pollMs)
{
    return Wait(done, timeoutMs, pollMs);
}

bool WaitActive(const QWidget& window, int timeoutMs)
{
    return WaitUntil([&] { return window.isActiveWindow(); }, timeoutMs);
}

bool WaitExposed(const QWidget& window, int timeoutMs)
{
    return WaitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); },
                     timeoutMs);
}
