#pragma once

#include <functional>

class QWidget;

// Waits that end with the event they wait for. Both run the event loop until done() holds or
// the time is up, and ask done() again after each batch of events that Qt handled, so a wait
// for a reply costs the reply's round trip, not a sleep of QTest::qWaitFor's 10 ms steps.

// For what an event of this process tells: a socket's readyRead, a timer, a signal.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// For what no event tells (the kernel's socket queues, another process's /proc files):
// done() is also asked every pollMs.
bool PollUntil(const std::function<bool()>& done, int timeoutMs = 5000, int pollMs = 2);

// What the platform tells a window, waited for as above.
bool WaitActive(const QWidget& window, int timeoutMs = 5000);
bool WaitExposed(const QWidget& window, int timeoutMs = 5000);
