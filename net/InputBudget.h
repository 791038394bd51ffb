#pragma once

#include <QtGlobal>

#include <chrono>

// A token bucket of input bytes: each read spends what it took, time refills the bucket at
// a steady rate up to the burst. A read may overdraw it; reading then waits until the debt
// is paid. Without a rate there is no limit.
class InputBudget {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        qint64 bytesPerSecond = 0;
        qint64 burstBytes = 0;
    };

    InputBudget();
    explicit InputBudget(const Limits& limits, Clock::time_point now = Clock::now());

    // Takes the bytes one read took; returns how long reading must wait, zero when it need not.
    std::chrono::milliseconds spend(qint64 bytes, Clock::time_point now = Clock::now());

private:
    Limits m_limits;
    double m_tokens;
    Clock::time_point m_refilled;
};
