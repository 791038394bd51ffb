#pragma once

#include "InputBudget.h"

#include <QByteArrayView>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

struct ClientRecord;
class QTimer;
class UserTable;

// The server's one answer to "a reader falls behind or a sender sends too much". It
// promises, whatever any single peer does:
// - A connection is paused only for its own doing: when it has spent its input budget (what
//   it sent, or what its messages made the server build when that is more), or while a
//   reader that is behind holds a large share of its output (at least a quarter of low
//   water): the sender that fills a slow
//   reader waits for it. Nobody else is ever paused, so each of their messages is a read of its
//   own and is relayed at once; a paused sender's own lines may merge.
// - A reader that keeps reading at the slowest rate or faster is never cut by senders within
//   their budgets. A reader that is behind (pending output past high water) is cut once what
//   it has read since, as its peer's acknowledgements tell, falls short of that rate over the
//   time behind less the patience; so is one that a message would carry past its output
//   bound (each sender may add a quarter of low water and one message before it waits),
//   and, when all readers together hold more than the total bound, the one furthest behind.
// - What a host's logins and logouts make the server tell every member (the member lists of
//   IN and OUT) is paid from that host's notice budget, which outlives its connections;
//   past it, that host's connections that have not logged in wait before their login is
//   read. Its members chat on.
// - What it keeps for a connection lives in the connection's record and goes with it; a
//   host's notice budget is forgotten once it has refilled.
class FlowControl : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        // Output waiting for one reader; a message that would carry it further cuts it.
        qsizetype outputLimit = 0;
        // Output waiting for all readers together; past it the furthest behind is cut.
        qsizetype totalOutputLimit = 0;
        InputBudget::Limits input;
        // A reader past high water is behind until it is under low water again.
        qsizetype highWater = 0;
        qsizetype lowWater = 0;
        // A reader behind is cut once what it has read falls short of this rate over the
        // time behind less the patience.
        qint64 slowestReaderBytesPerSecond = 0;
        std::chrono::milliseconds patience{0};
        // Bytes of member lists each member may be sent because of one host.
        InputBudget::Limits notices;
    };

    // Why a connection's input is paused, if it is.
    enum class Pause { None, Budget, FillsSlowReader, HostBudget };

    // What a record keeps for flow control: as a sender, as a reader.
    struct Peer {
        InputBudget budget;
        Clock::time_point pausedUntil{};
        std::vector<quint64> blockedBy; // readers behind that this sender waits for
        std::vector<quint64> holding;   // senders this reader, behind, makes wait
        Pause pause = Pause::None;
        // Each sender's share of the pending output; what leaves is taken from every share
        // in proportion, so a share is close to, never below, the sender's bytes still
        // waiting. Past MaxShares senders the rest count as one, which never waits.
        struct Share {
            quint64 sender;
            qsizetype bytes;
        };
        std::vector<Share> owed;
        qsizetype queuedBytes = 0;
        bool behind = false;
        // While behind: since when, what the kernel held for it then, what it has been
        // handed since, and when it is cut unless it has read enough by then.
        Clock::time_point behindSince{};
        qsizetype kernelHeldThen = 0;
        qint64 handedSince = 0;
        Clock::time_point deadline{};
        bool active = false; // added and not yet left
    };

    enum class Delivery { Sent, OverLimit, Failed };

    static constexpr size_t MaxShares = 128;
    // The sender of the server's own notices and of the senders past MaxShares.
    static constexpr quint64 Nobody = 0;

    // cut marks a reader to be closed; it is called inside a broadcast or from the timer,
    // after which readersCut() is emitted.
    FlowControl(const UserTable& table, std::function<void(ClientRecord&)> cut,
                QObject* parent = nullptr);

    // Applies to connections added from then on, and to the bounds at once.
    void setLimits(const Limits& limits) { m_limits = limits; }
    const Limits& limits() const { return m_limits; }

    void add(ClientRecord& client);
    // Its output is dropped and its shares forgotten; the senders it held go on.
    void leave(ClientRecord& client);

    // After a message of the sender was handled: it read this many bytes, and the server
    // built a message of this many bytes for its readers. Its input also waits out the
    // longest silence that the message made a reader keep (Connection::lastGap()).
    void charge(ClientRecord& sender, qsizetype read, qsizetype built);
    // After a message whose sender left during its broadcast: nobody owes its silence.
    void forgetSilence() { m_silenceOwed = {}; }
    // Every member was sent a notice of this many bytes because of a client from the host.
    void chargeHost(quint32 address, qsizetype bytes);
    // The reader's connection came with this much output pending from a predecessor: the
    // server's own, which makes no sender wait.
    void carried(ClientRecord& reader, qsizetype bytes)
    {
        if (bytes > 0)
            enqueue(reader, Nobody, bytes);
    }
    // Sends the message to the reader on behalf of the sender (its serial).
    Delivery deliver(ClientRecord& reader, QByteArrayView message, quint64 sender);
    // After a broadcast: cuts the readers furthest behind while all hold too much.
    void checkTotal()
    {
        if (m_total > m_limits.totalOutputLimit)
            cutFurthestBehind();
    }
    // The reader's connection handed this many pending bytes to the kernel.
    void written(ClientRecord& reader, qsizetype bytes);

    qsizetype totalPending() const { return m_total; }

signals:
    void readersCut();

private:
    void enqueue(ClientRecord& reader, quint64 sender, qsizetype bytes);
    void cutFurthestBehind();
    void refresh(ClientRecord& reader);
    void release(ClientRecord& reader);
    void block(quint64 senderSerial, quint64 readerSerial, bool blocked);
    void apply(ClientRecord& client);
    void onTimer();
    bool keepsReading(ClientRecord& reader, Clock::time_point now);
    void arm();
    bool fills(const Peer::Share& share) const;
    bool hostWaits(quint32 address, Clock::time_point now) const;
    void forgetRefilledHosts(Clock::time_point now);

    struct Host {
        InputBudget budget;
        Clock::time_point spentAt{};
        Clock::time_point pausedUntil{};
    };
    // Past this many hosts, those whose budget has refilled are forgotten before another.
    static constexpr size_t MaxHosts = 256;

    const UserTable& m_table;
    std::function<void(ClientRecord&)> m_cut;
    Limits m_limits;
    qsizetype m_total = 0;
    std::unordered_map<quint32, Host> m_hosts;  // those that have spent notice budget lately
    std::chrono::milliseconds m_silenceOwed{0}; // by the sender of the broadcast under way
    QTimer* m_timer;
};
