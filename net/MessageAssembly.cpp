#include "MessageAssembly.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

using std::chrono::milliseconds;

// Segments that carry one, two or three blocks of selective acknowledgement beside their
// timestamps are this much shorter than a full one. Two or more of them in a row are told from
// a line of that size.
constexpr int AcknowledgementBlocks[] = {12, 20, 28};

bool endsOnSegment(qsizetype size, int segment)
{
    if (segment < MessageAssembly::SmallestSegment)
        return false;
    if (size >= segment && size % segment == 0)
        return true;
    for (int blocks : AcknowledgementBlocks) {
        const int carried = segment - blocks;
        if (carried >= MessageAssembly::SmallestSegment && size >= 2 * carried &&
            size % carried == 0)
            return true;
    }
    return false;
}

// One segment that carried acknowledgement blocks, which a line of that size looks like.
bool isShortenedSegment(qsizetype size, int segment)
{
    return std::any_of(std::begin(AcknowledgementBlocks), std::end(AcknowledgementBlocks),
                       [&](int blocks) { return size == segment - blocks; });
}

milliseconds roundUp(std::chrono::microseconds time)
{
    return std::chrono::ceil<milliseconds>(time);
}

} // namespace

// A single segment of another size than this side's own send MSS may be a line that raised the
// kernel's reckoning to its own size, and one that starts a message a little short of a full one
// may have carried acknowledgement blocks: each waits only for the rest of its flight. Whole
// segments beyond that are a message that goes on. A read past one segment that starts a message,
// or follows a whole segment, waits a round trip more: segments that carry acknowledgement blocks
// are a little shorter, and a sender that re-cut its segments after a path-MTU change sends
// some short. Once such a wait brought a piece that ends inside a segment, the message ends.
MessageAssembly::Wait MessageAssembly::waitAfter(qsizetype readSize, qsizetype messageSize,
                                                 bool unfinished, const Link& link, bool mayBeRecut)
{
    const int segment = link.receiveMss;
    if (readSize == messageSize && segment >= SmallestSegment && segment == link.sendMss &&
        isShortenedSegment(readSize, segment))
        return Wait::Short;
    if (endsOnSegment(readSize, segment)) {
        const bool lone = readSize == segment && messageSize == segment && segment != link.sendMss;
        return lone ? Wait::Short : Wait::Long;
    }
    if (unfinished)
        return Wait::Long;
    if (mayBeRecut && segment >= SmallestSegment && messageSize > segment)
        return Wait::Short;
    return Wait::None;
}

// Long: the retransmission timeout a sender sets (TCP's least, 200 ms, over a round trip that
// jitter stretches) and the way back, for a lost last segment that the loss probe or the timer
// resends. Short: two round trips, for the rest of a flight. Both count the path's own round
// trip: the smoothed one of a busy connection holds the queue of its own output, which the rest
// does not meet, and a connection that mostly receives measures it seldom and late; the two
// ends must reckon alike.
milliseconds MessageAssembly::duration(Wait wait, const Link& link)
{
    const auto path = link.shortestRoundTrip.count() > 0 ? link.shortestRoundTrip : link.roundTrip;
    switch (wait) {
    case Wait::None:
        break;
    case Wait::Short:
        return std::clamp(roundUp(2 * path) + milliseconds(5), milliseconds(5), milliseconds(500));
    case Wait::Long:
        return std::clamp(roundUp(4 * path) + milliseconds(250), milliseconds(50),
                          milliseconds(1000));
    }
    return milliseconds(0);
}

MessageAssembly::Wait MessageAssembly::add(QByteArrayView bytes, const Link& link,
                                           const Grammar& grammar)
{
    const bool mayBeRecut = m_message.isEmpty() || m_endedOnSegment;
    m_message.append(bytes);
    m_endedOnSegment = endsOnSegment(bytes.size(), link.receiveMss);
    if (m_message.size() >= m_maxMessage)
        return Wait::None;
    const bool unfinished = grammar.unfinished != nullptr && grammar.unfinished(m_message);
    return waitAfter(bytes.size(), m_message.size(), unfinished, link, mayBeRecut);
}

MessageAssembly::Wait MessageAssembly::waitForFirst(QByteArrayView bytes, const Link& link,
                                                    const Grammar& grammar) const
{
    if (bytes.size() >= m_maxMessage)
        return Wait::None;
    const bool unfinished = grammar.unfinished != nullptr && grammar.unfinished(bytes);
    return waitAfter(bytes.size(), bytes.size(), unfinished, link, true);
}

// A message longer than a segment leaves the peer reckoning full segments; behind others it
// leaves nothing known, and needs no silence.
SentSegments::Wait SentSegments::gapAfter(qsizetype messageSize, bool unfinished, bool alone,
                                          const MessageAssembly::Link& link)
{
    const int segment = link.sendMss;
    Wait gap = Wait::None;
    if (messageSize < MessageAssembly::SmallestRepeatedSegment && !unfinished) {
        // Too short to move the reckoning; it breaks a run of equal segments.
        m_lastSegment = 0;
        if (!alone)
            m_reckoned = Unknown;
    } else if (segment < MessageAssembly::SmallestSegment) {
        gap = messageSize >= MessageAssembly::DefaultSegment ? Wait::Short : Wait::None;
    } else if (!alone) {
        // The reader takes it in reads that hold other messages too: a silence after it
        // would keep nothing apart, and only slow a reader that is behind further.
        m_reckoned = Unknown;
        m_lastSegment = 0;
        return Wait::None;
    } else if (messageSize >= segment) {
        m_reckoned = segment;
        m_lastSegment = messageSize % segment;
        gap = Wait::Short;
    } else {
        gap = gapAfterOne(messageSize);
        if (isShortenedSegment(messageSize, segment))
            gap = std::max(gap, Wait::Short);
    }
    if (unfinished || endsOnSegment(messageSize, segment))
        return Wait::Long;
    return gap;
}

// A single segment: the peer's kernel raises its reckoning to it, or lowers it to a size
// that came twice in a row; a read as long as the reckoning waits.
SentSegments::Wait SentSegments::gapAfterOne(qsizetype messageSize)
{
    const bool repeated =
        messageSize >= MessageAssembly::SmallestRepeatedSegment && messageSize == m_lastSegment;
    m_lastSegment = messageSize;
    if (repeated || (m_reckoned != Unknown && messageSize >= m_reckoned)) {
        m_reckoned = messageSize;
        return Wait::Short;
    }
    if (m_reckoned == Unknown)
        return messageSize >= MessageAssembly::DefaultSegment ? Wait::Short : Wait::None;
    return Wait::None;
}
