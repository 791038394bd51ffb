#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <thread>

// A network between clients and a server on loopback: every byte stream is forwarded in TCP
// segments of at most `segment` bytes (1,448 by default, Ethernet's MSS) with a short gap after
// each, so that a long message reaches the other side in several reads, as it does on a real
// network. The target sees that segment size both ways; the clients may announce a larger one,
// as behind a narrower hop that nothing clamps. Runs on a thread of its own, so the test's
// event loop is free to serve both ends.
class SegmentingRelay {
public:
    static constexpr int SegmentSize = 1448;

    struct Shape {
        int segment = SegmentSize;
        // The payload of the MSS the relay announces to its clients; 0: the segment's.
        int clientSegment = 0;
    };

    // Listens on a free loopback port and forwards every connection it accepts to the
    // target port on loopback.
    explicit SegmentingRelay(quint16 targetPort,
                             std::chrono::microseconds gap = std::chrono::microseconds(500));
    SegmentingRelay(quint16 targetPort, const Shape& shape,
                    std::chrono::microseconds gap = std::chrono::microseconds(500));
    ~SegmentingRelay();
    SegmentingRelay(const SegmentingRelay&) = delete;
    SegmentingRelay& operator=(const SegmentingRelay&) = delete;

    quint16 port() const { return m_port; }

private:
    void run();

    quint16 m_target;
    Shape m_shape;
    std::chrono::microseconds m_gap;
    int m_listener = -1;
    quint16 m_port = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};
