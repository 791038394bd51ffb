/*
 * Tracks slow readers from passing high water until release(), and limits how long each may hold
 * input back.
 */
#include "OutputHold.h"

#include <algorithm>

void OutputHold::noteOutput(quint64 reader, qsizetype pendingBytes, Clock::time_point now)
{
    // An existing entry stays untouched: more output neither restarts the limit nor revives an
    // expired hold.
    if (pendingBytes > m_marks.highWater)
        m_behind.try_emplace(reader, Behind{now});
}

void OutputHold::expire(Clock::time_point now)
{
    for (auto& [reader, behind] : m_behind) {
        if (now - behind.since >= m_marks.holdLimit)
            behind.holding = false;
    }
}

bool OutputHold::holds() const
{
    return std::any_of(m_behind.begin(), m_behind.end(),
                       [](const auto& entry) { return entry.second.holding; });
}

std::optional<OutputHold::Clock::time_point> OutputHold::nextExpiry() const
{
    std::optional<Clock::time_point> next;
    for (const auto& [reader, behind] : m_behind) {
        if (behind.holding && (!next || behind.since < *next))
            next = behind.since;
    }
    // All readers share one limit, so the earliest start expires first.
    if (next)
        *next += m_marks.holdLimit;
    return next;
}
