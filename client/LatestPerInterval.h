#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

// Passes values on at most one an interval: the first at once, and when the interval is over
// the latest of those that came within it; the ones between are dropped. Each value passed on
// starts an interval, so a steady flood is one value an interval that ends with the latest,
// and a value after a quiet interval passes at once. Nothing is passed on from within offer()
// but the value offered.
template <typename Value> class LatestPerInterval {
public:
    using Pass = std::function<void(const Value&)>;

    LatestPerInterval(std::chrono::milliseconds interval, Pass pass)
        : m_pass(std::move(pass))
    {
        // Precise: a coarse timer may end an interval early.
        m_quiet.setTimerType(Qt::PreciseTimer);
        m_quiet.setSingleShot(true);
        m_quiet.setInterval(interval);
        m_quiet.callOnTimeout([this] { intervalOver(); });
    }
    LatestPerInterval(const LatestPerInterval&) = delete;
    LatestPerInterval& operator=(const LatestPerInterval&) = delete;

    void offer(const Value& value)
    {
        if (m_quiet.isActive())
            m_held = value;
        else
            pass(value);
    }
    // Drops the value held and ends the interval: the next value passes at once.
    void restart()
    {
        m_held.reset();
        m_quiet.stop();
    }
    // From the next interval on.
    void setInterval(std::chrono::milliseconds interval) { m_quiet.setInterval(interval); }

private:
    // The interval starts first, so that a value offered from within m_pass is held.
    void pass(const Value& value)
    {
        m_quiet.start();
        m_pass(value);
    }
    void intervalOver()
    {
        if (!m_held)
            return;
        const Value held = std::move(*m_held);
        m_held.reset();
        pass(held);
    }

    Pass m_pass;
    QTimer m_quiet;              // runs for an interval after each value passed on
    std::optional<Value> m_held; // the latest value of the running interval
};
