#pragma once

#include "MessageAssembly.h"
#include "SocketOptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <chrono>
#include <deque>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;
class SocketPoller;

// One established TCP connection, either side: a socket with its buffers. Owns its
// descriptor and its pending output, and knows nothing of what the application does with
// it; what the application keeps per connection, and when it pauses the input, is its own.
class Connection : public QObject {
    Q_OBJECT
public:
    enum class SendResult { Sent, OverLimit, Failed };

    // What a connection holds beyond its descriptor, for another process to go on with it:
    // output the kernel has not taken yet, and the start of a message whose rest has not come.
    struct Carried {
        QByteArray pendingOutput;
        QByteArray partialInput;
    };

    enum class State {
        Open,       // reads and writes
        PeerClosed, // the peer sent its FIN: nothing more is read, output still goes out
        Closed,     // the descriptor is closed; nothing happens any more
    };

    // The longest message with bounded reads: the longest line a client sends (32,767
    // characters of two bytes after "MSG ") fits, and no single message can outgrow a
    // receiver's output bound.
    static constexpr qsizetype ReadChunk = 68 * 1024;
    // Without bounded reads, a message that TCP cut is joined up to this size.
    static constexpr qsizetype LongestUnboundedMessage = 1024 * 1024;

    Connection(int fd, qsizetype outputLimit, QObject* parent = nullptr);
    // Watched through the poller instead of a notifier of its own, as a server's many
    // connections are; the poller must outlive the connection's close().
    Connection(int fd, qsizetype outputLimit, SocketPoller* poller, QObject* parent = nullptr);
    ~Connection() override;

    State state() const { return m_state; }
    bool isOpen() const { return m_fd >= 0; }
    qsizetype pendingBytes() const { return m_pending.size() - m_pendingOffset; }
    // What the kernel took of this connection's output and the peer has not acknowledged.
    qsizetype unacknowledgedBytes() const;
    const SocketOptions::Failure& failure() const { return m_failure; }

    // Bounds one message to ReadChunk; without it a read takes all that is there.
    void setBoundedReads(bool bounded);
    // How the messages that come end, and how those that this side sends end for the peer
    // (MessageAssembly). Without them only the segments tell.
    void setGrammar(const MessageAssembly::Grammar& incoming,
                    const MessageAssembly::Grammar& outgoing);
    // While held nothing is read, so TCP holds the sender back; a FIN that comes with no
    // data before it is still noticed. A message being gathered waits for its rest meanwhile.
    void setInputHeld(bool held);
    // The kernel drops the unsent output and sends a reset when the descriptor is closed,
    // instead of trying to deliver it for minutes.
    void resetOnClose();
    // Probes the idle connection, so that a peer that vanished fails it (none: the system's
    // default, which never notices).
    void setKeepAlive(const std::optional<SocketOptions::KeepAlive>& keepAlive);

    // Hands the message to the kernel at once, as one send; what the kernel does not take
    // waits here and leaves when the socket is writable again, without a short segment in
    // the middle of the message. After a message that the peer may wait on for its rest,
    // the next one waits here until the peer can have taken it whole (MessageAssembly). A
    // message that would carry the pending output past the limit is not taken at all. A
    // halted or closed connection takes nothing.
    SendResult send(QByteArrayView message);
    // The silence that the last message taken makes its peer keep: what sending it on
    // purpose costs. Zero for nearly every message.
    std::chrono::milliseconds lastGap() const { return m_lastGap; }

    // Stops reading and writing for good and drops the pending output, which can no longer
    // leave; the descriptor stays open until close(). A failure halts the connection too.
    void halt();

    // Stops all socket events and gives up the descriptor, open, with what was pending on it;
    // the connection is closed from then on. Any gate is dropped: the output goes out together.
    int release(Carried* carried);
    // Goes on with what another holder of the descriptor left: the output is sent before
    // anything else, and what comes next joins the partial input as it would have.
    void resume(const Carried& carried);

    // Stops all socket events and closes the descriptor. Pending output is dropped, but for
    // what waited only for a gate's silence, which the kernel takes as far as it can.
    void close();

signals:
    // One message: what one read took, or the reads of one message that TCP cut, joined.
    // The view lives until the slot returns.
    void received(Connection* connection, QByteArrayView bytes);
    void peerClosed(Connection* connection);
    void failed(Connection* connection);
    // Pending output of this many bytes went to the kernel (never for a send that the kernel
    // took whole at once).
    void written(Connection* connection, qsizetype bytes);

private:
    SendResult keepRest(QByteArrayView message, ssize_t sent);
    SendResult queue(QByteArrayView message);
    void noteGap(MessageAssembly::Wait gap, const MessageAssembly::Link& link);
    MessageAssembly::Wait gapFor(QByteArrayView message, bool alone, MessageAssembly::Link* link);
    void gateReached();
    void gateTick();
    void openGates();
    void afterGate();
    void readAvailable();
    void noticeClose();
    void updateReading();
    void readBounded();
    void readEverything();
    void take(QByteArrayView bytes);
    bool isWholeAlready(QByteArrayView bytes);
    void startWait(MessageAssembly::Wait wait);
    void waitRanOut();
    void deliverAssembled(bool ranOut = false);
    void endOfInput(qsizetype got);
    void stopReading();
    void flushPending();
    void dropPending();
    void fail(int code, const char* api);
    void stopEvents();
    int detach();
    void setReading(bool on);
    void setWriting(bool on);

    int m_fd;
    const qsizetype m_outputLimit;
    State m_state = State::Open;
    bool m_halted = false;
    // Either the poller's watch or a notifier for each side.
    SocketPoller* m_poller;
    quint64 m_watch = 0;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    bool m_boundedReads = false;
    bool m_held = false;
    MessageAssembly::Grammar m_incoming;
    MessageAssembly::Grammar m_outgoing;

    // Reading: the message being gathered, the wait for its rest, and after a wait that ran
    // out, the message it ended and until when what comes continues it.
    QTimer* m_assemblyTimer;
    MessageAssembly m_assembly{LongestUnboundedMessage};
    MessageAssembly::Link m_link;
    MessageAssembly::Wait m_wait = MessageAssembly::Wait::None;
    int m_renewals = 0; // of this wait, for bytes behind a hole
    bool m_continuing = false;
    QByteArray m_previous;
    std::chrono::steady_clock::time_point m_continueUntil{};
    QByteArray m_readBuffer; // only for unbounded reads

    // Writing: what waits for the kernel, and the places in the stream (counted from its
    // start) after which the peer gets a silence before the next message.
    struct Gate {
        qint64 end;
        std::chrono::milliseconds silence;
    };
    QByteArray m_pending;
    qsizetype m_pendingOffset = 0;
    qint64 m_handedTotal = 0;
    std::deque<Gate> m_gates;
    SentSegments m_sent;
    QTimer* m_gateTimer;
    bool m_gateAcknowledged = false;
    std::chrono::steady_clock::time_point m_gateGivesUpAt{};
    bool m_corked = false;
    std::chrono::milliseconds m_lastGap{0};
    SocketOptions::Failure m_failure;
};
