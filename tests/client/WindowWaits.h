#pragma once

#include "Waits.h"

#include <QWidget>
#include <QWindow>

// Waits for what the platform tells a window, ending with the event that tells it.
inline bool WaitActive(const QWidget& window, int timeoutMs = 5000)
{
    return WaitUntil([&] { return window.isActiveWindow(); }, timeoutMs);
}

inline bool WaitExposed(const QWidget& window, int timeoutMs = 5000)
{
    return WaitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); },
                     timeoutMs);
}
