#pragma once

#include <chrono>

// The waits before each attempt to reconnect: the first wait, doubled for each attempt
// after it until it reaches the longest, which then repeats for as long as attempts go on.
struct ReconnectSchedule {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{30000};

    // The wait before attempt n, counted from 1.
    std::chrono::milliseconds before(int attempt) const;
};
