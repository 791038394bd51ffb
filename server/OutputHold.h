#pragma once

#include <QtGlobal>

#include <chrono>
#include <map>
#include <optional>

// Which readers hold the chat back. A reader whose pending output passed the high-water
// mark holds every connection's input until it has drained below the low-water mark; one
// that takes longer than the hold limit to get there stops holding (its output bound deals
// with it) until it has drained once more. So a slow reader is waited for, and a reader that
// trickles slows the chat only to about (high - low) per hold limit.
class OutputHold {
public:
    using Clock = std::chrono::steady_clock;

    struct Marks {
        qsizetype highWater = 0;
        qsizetype lowWater = 0;
        std::chrono::milliseconds holdLimit{0};
    };

    explicit OutputHold(const Marks& marks)
        : m_marks(marks)
    {
    }

    const Marks& marks() const { return m_marks; }
    // The readers behind stay behind; the new marks apply to what is noted from now on.
    void setMarks(const Marks& marks) { m_marks = marks; }

    // The reader's pending output after a broadcast; past high water it starts holding.
    void noteOutput(quint64 reader, qsizetype pendingBytes, Clock::time_point now);
    // The reader's pending output fell below low water, or the reader is gone.
    void release(quint64 reader) { m_behind.erase(reader); }
    // Readers that have held longer than the hold limit stop holding.
    void expire(Clock::time_point now);

    bool holds() const;
    // When the next reader that holds meets its hold limit, if any holds.
    std::optional<Clock::time_point> nextExpiry() const;

private:
    struct Behind {
        Clock::time_point since;
        bool holding = true;
    };

    Marks m_marks;
    std::map<quint64, Behind> m_behind; // readers between passing high water and draining
};
