/*
 * Computes each wait afresh from the attempt number.
 */
#include "ReconnectSchedule.h"

#include <algorithm>

std::chrono::milliseconds ReconnectSchedule::before(int attempt) const
{
    std::chrono::milliseconds wait = first;
    // Stopping at longest keeps high attempt numbers from overflowing wait.
    for (int doubling = 1; doubling < attempt && wait < longest; ++doubling)
        wait *= 2;
    return std::min(wait, longest);
}
