#pragma once

#include "ServerLimits.h"

#include <chrono>

// Limits that tests reach with a handful of bytes and milliseconds: the smallest output bound
// that still holds the longest message past high water, a total of ten of them, a burst of
// one long line, marks a sixteenth of production's, a reader's patience of 300 ms and a
// repeat window of 100 ms. The
// kernel buffers stay as in production: a long line must still fit a socket's window, or
// TCP would cut it into reads that are not whole segments.
inline ServerLimits SmallLimits()
{
    using std::chrono::milliseconds;
    ServerLimits limits;
    limits.highWater = 16 * 1024;
    limits.lowWater = 4 * 1024;
    limits.readerPatience = milliseconds(300);
    limits.outputLimit = 96 * 1024;
    limits.totalOutputLimit = 1024 * 1024;
    limits.input = {2 * 1024 * 1024, 64 * 1024};
    limits.repeatWindow = milliseconds(100);
    return limits;
}

static_assert(ServerLimits::LongestMessage + 16 * 1024 <= 96 * 1024,
              "the small output bound holds the longest message past high water");
