/*
 * Keeps a balance in bytes that starts at the full burst. spend() credits the time since its last
 * call, then debits the read.
 */
#include "InputBudget.h"

#include <algorithm>
#include <cmath>

InputBudget::InputBudget()
    : InputBudget(Limits{})
{
}

InputBudget::InputBudget(const Limits& limits, Clock::time_point now)
    : m_limits(limits)
    , m_tokens(double(limits.burstBytes))
    , m_refilled(now)
{
}

std::chrono::milliseconds InputBudget::spend(qint64 bytes, Clock::time_point now)
{
    if (m_limits.bytesPerSecond <= 0)
        return std::chrono::milliseconds(0);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_refilled);
    m_refilled = now;
    const double refill =
        double(std::max<qint64>(elapsed.count(), 0)) * double(m_limits.bytesPerSecond) / 1e9;
    m_tokens = std::min(double(m_limits.burstBytes), m_tokens + refill);
    m_tokens -= double(bytes);
    if (m_tokens > 0)
        return std::chrono::milliseconds(0);
    // At 1000 bytes per second a debt of 500 gives 0.5 s, returned as 501 ms; an exactly empty
    // bucket waits 1 ms.
    const double wait = -m_tokens / double(m_limits.bytesPerSecond);
    return std::chrono::milliseconds(qint64(std::ceil(wait * 1000.0)) + 1);
}
