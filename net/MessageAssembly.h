#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <utility>

// Where a message ends on a wire without terminators, for both ends of a connection. One
// message is what one read returns; TCP cuts a long message into segments, and a read may end
// between them, so the reads of one message are joined by a guess. This is the guess, and the
// sending side's part in keeping it right. Its promises:
//
// - No forgery: once a message waited for its rest, whatever arrives next is never taken as
//   a message of its own because it begins with a keyword. Within the wait it is joined on;
//   soon after a wait that ran out it is the continuation of the message that waited, handed
//   on as the grammar says (the same sender's line, the rest of a member list).
// - No swallowing: after a message that its reader may wait on, a sender that keeps these
//   rules sends nothing more until the reader has acknowledged it and had twice that wait, and
//   a long message waits until the reader has what went before it; so no later message
//   (another user's line) is joined onto it. waitAfter() and SentSegments::gapAfter() are one
//   rule, seen from either end.
// - Whole on real links: a read that ends on the receive MSS of the connection (the largest
//   segment the kernel has seen, raised before the read sees it) waits as long as TCP may take
//   to deliver the rest (a retransmission included), renewed while the kernel holds bytes
//   behind a hole or reading is held; the read after it waits a round trip more, for a sender
//   that re-cut its segments after a path-MTU change; the grammar says where a message
//   certainly goes on (inside a double-byte character, a member list without its last ",").
// - Short lines never wait: a read shorter than the receive MSS that starts a message, and
//   that the grammar finds complete, is handed on at once.
class MessageAssembly {
public:
    // What the socket says of the connection, read once per read that could matter.
    struct Link {
        int receiveMss = 0; // the largest segment that came, as the kernel reckons it
        int sendMss = 0;
        std::chrono::microseconds roundTrip{0}; // smoothed, with the queues it met
        // The path's own, as both ends see it alike; zero when the socket does not say.
        std::chrono::microseconds shortestRoundTrip{0};
    };

    // How a protocol's messages end, where that is certain; either function may be null.
    struct Grammar {
        // True when the message certainly goes on.
        bool (*unfinished)(QByteArrayView message) = nullptr;
        // The message to handle when rest arrives soon after previous was handed on, having
        // waited in vain; empty when rest means nothing on its own.
        QByteArray (*continuation)(QByteArrayView previous, QByteArrayView rest) = nullptr;
    };

    enum class Wait {
        None,  // the message is complete
        Short, // a round trip more, in case the sender re-cut its segments
        Long,  // as long as TCP may take to bring the rest
    };

    // TCP never sends a segment smaller than this; a shorter read cannot end on a boundary.
    static constexpr int SmallestSegment = 88;
    // The segment size TCP assumes until a larger segment came.
    static constexpr int DefaultSegment = 536;
    // Two segments of the same size from this one up make the kernel take that size as the
    // segment size (it assumes a peer sends short segments only when it must).
    static constexpr int SmallestRepeatedSegment = 524;

    // The wait after a read of readSize bytes that brought the message to messageSize.
    // mayBeRecut: the read starts the message, or the read before ended on a whole segment.
    static Wait waitAfter(qsizetype readSize, qsizetype messageSize, bool unfinished,
                          const Link& link, bool mayBeRecut = true);
    // How long a reader waits. A sender keeps twice that silent once the reader has
    // acknowledged the message; a reader takes what comes within half of it after its wait
    // ran out as a continuation.
    static std::chrono::milliseconds duration(Wait wait, const Link& link);

    explicit MessageAssembly(qsizetype maxMessage)
        : m_maxMessage(maxMessage)
    {
    }

    // Adds what one read took; the wait it then asks for (None: take() the message).
    Wait add(QByteArrayView bytes, const Link& link, const Grammar& grammar);
    // The wait for a read that starts a message, without gathering it: None means the read
    // is a message by itself.
    Wait waitForFirst(QByteArrayView bytes, const Link& link, const Grammar& grammar) const;

    qsizetype room() const { return m_maxMessage - m_message.size(); }
    bool isEmpty() const { return m_message.isEmpty(); }
    // Hands the gathered message over and starts anew.
    QByteArray take()
    {
        m_endedOnSegment = false;
        return std::exchange(m_message, QByteArray());
    }

private:
    qsizetype m_maxMessage;
    QByteArray m_message;
    bool m_endedOnSegment = false; // the last read of the message did
};

// The sending side's part: what its peer's kernel reckons the segment size to be, as far as
// the messages sent tell, and so the wait the peer may make after each message.
class SentSegments {
public:
    using Wait = MessageAssembly::Wait;

    // The wait the reader may make after this message, and so the silence it needs. alone:
    // it went to the kernel with little before it, and leaves as full segments and a shorter
    // last one; otherwise the reader is behind and takes it together with others. The link
    // is asked for only by needsLink().
    static bool needsLink(qsizetype messageSize, bool unfinished)
    {
        return unfinished || messageSize >= MessageAssembly::SmallestRepeatedSegment;
    }
    Wait gapAfter(qsizetype messageSize, bool unfinished, bool alone,
                  const MessageAssembly::Link& link);

private:
    Wait gapAfterOne(qsizetype messageSize);

    static constexpr qsizetype Unknown = -1;
    // The peer's receive MSS, or Unknown: anywhere from TCP's default to the send MSS.
    qsizetype m_reckoned = MessageAssembly::DefaultSegment;
    qsizetype m_lastSegment = 0;
};
