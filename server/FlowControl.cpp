#include "FlowControl.h"

#include "ClientRecord.h"
#include "Connection.h"
#include "UserTable.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using Clock = FlowControl::Clock;

bool contains(const std::vector<quint64>& serials, quint64 serial)
{
    return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

void addShare(std::vector<FlowControl::Peer::Share>& shares, quint64 sender, qsizetype bytes)
{
    const auto of = [&shares](quint64 wanted) {
        return std::find_if(shares.begin(), shares.end(),
                            [&](const auto& share) { return share.sender == wanted; });
    };
    auto found = of(sender);
    if (found == shares.end() && shares.size() >= FlowControl::MaxShares)
        found = of(FlowControl::Nobody);
    if (found == shares.end())
        shares.push_back(
            {shares.size() >= FlowControl::MaxShares ? FlowControl::Nobody : sender, bytes});
    else
        found->bytes += bytes;
}

// What left the queue, taken from every share in proportion to it.
void takeFromShares(std::vector<FlowControl::Peer::Share>& shares, qsizetype taken,
                    qsizetype queuedBefore)
{
    for (auto& share : shares)
        share.bytes -=
            qsizetype(qint64(taken) * share.bytes / std::max<qsizetype>(queuedBefore, 1));
    std::erase_if(shares, [](const auto& share) { return share.bytes <= 0; });
}

} // namespace

FlowControl::FlowControl(const UserTable& table, std::function<void(ClientRecord&)> cut,
                         QObject* parent)
    : QObject(parent)
    , m_table(table)
    , m_cut(std::move(cut))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &FlowControl::onTimer);
}

void FlowControl::add(ClientRecord& client)
{
    client.flow = Peer{};
    client.flow.budget = InputBudget(m_limits.input);
    client.flow.active = true;
    apply(client); // a newcomer from a host over its notice budget starts waiting
}

void FlowControl::leave(ClientRecord& client)
{
    Peer& flow = client.flow;
    if (!flow.active)
        return;
    release(client);
    flow.active = false;
    m_total -= flow.queuedBytes;
    flow.queuedBytes = 0;
    flow.owed = {};
    flow.behind = false;
    flow.blockedBy.clear();
}

void FlowControl::charge(ClientRecord& sender, qsizetype read, qsizetype built)
{
    Peer& flow = sender.flow;
    if (!flow.active)
        return;
    const auto now = Clock::now();
    // The silence its message made readers keep, so that none joins the next message onto
    // it, holds its own input as long.
    const std::chrono::milliseconds wait =
        std::max(flow.budget.spend(std::max(read, built), now), std::exchange(m_silenceOwed, {}));
    if (wait.count() <= 0)
        return;
    flow.pausedUntil = std::max(flow.pausedUntil, now + wait);
    apply(sender);
    arm();
}

void FlowControl::chargeHost(quint32 address, qsizetype bytes)
{
    const auto now = Clock::now();
    if (m_hosts.size() >= MaxHosts)
        forgetRefilledHosts(now);
    Host& host =
        m_hosts.try_emplace(address, Host{InputBudget(m_limits.notices, now)}).first->second;
    host.spentAt = now;
    const std::chrono::milliseconds wait = host.budget.spend(bytes, now);
    if (wait.count() <= 0)
        return;
    host.pausedUntil = std::max(host.pausedUntil, now + wait);
    for (const auto& record : m_table.records()) {
        if (record->address == address && record->flow.active)
            apply(*record);
    }
    arm();
}

bool FlowControl::hostWaits(quint32 address, Clock::time_point now) const
{
    const auto found = m_hosts.find(address);
    return found != m_hosts.end() && found->second.pausedUntil > now;
}

// A host whose budget has had the time to refill to its burst since it last spent is as good
// as new.
void FlowControl::forgetRefilledHosts(Clock::time_point now)
{
    const qint64 rate = std::max<qint64>(m_limits.notices.bytesPerSecond, 1);
    const auto refill = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(m_limits.notices.burstBytes) / double(rate)));
    std::erase_if(m_hosts, [&](const auto& entry) {
        const Host& host = entry.second;
        return std::max(host.spentAt, host.pausedUntil) + refill < now;
    });
}

FlowControl::Delivery FlowControl::deliver(ClientRecord& reader, QByteArrayView message,
                                           quint64 sender)
{
    Connection& connection = *reader.connection;
    const qsizetype before = connection.pendingBytes();
    switch (connection.send(message)) {
    case Connection::SendResult::Sent:
        break;
    case Connection::SendResult::OverLimit:
        return Delivery::OverLimit;
    case Connection::SendResult::Failed:
        return Delivery::Failed;
    }
    if (sender != Nobody)
        m_silenceOwed = std::max(m_silenceOwed, connection.lastGap());
    const qsizetype queued = connection.pendingBytes() - before;
    if (reader.flow.behind)
        reader.flow.handedSince += message.size() - queued;
    if (queued > 0 && reader.flow.active)
        enqueue(reader, sender, queued);
    return Delivery::Sent;
}

// Output the kernel did not take at once: whose it is, and whether the reader is now behind.
void FlowControl::enqueue(ClientRecord& reader, quint64 sender, qsizetype bytes)
{
    Peer& flow = reader.flow;
    addShare(flow.owed, sender, bytes);
    flow.queuedBytes += bytes;
    m_total += bytes;
    if (!flow.behind && flow.queuedBytes > m_limits.highWater) {
        flow.behind = true;
        flow.behindSince = Clock::now();
        flow.kernelHeldThen = reader.connection->unacknowledgedBytes();
        flow.handedSince = 0;
        flow.deadline = flow.behindSince + m_limits.patience;
        arm();
    }
    if (flow.behind)
        refresh(reader);
}

void FlowControl::cutFurthestBehind()
{
    while (m_total > m_limits.totalOutputLimit) {
        ClientRecord* furthest = nullptr;
        for (const auto& record : m_table.records()) {
            if (record->flow.active && record->canDoom() &&
                (furthest == nullptr || record->flow.queuedBytes > furthest->flow.queuedBytes))
                furthest = record.get();
        }
        if (furthest == nullptr)
            return;
        m_cut(*furthest);
        if (furthest->flow.active)
            return; // the cut did not take: nothing more to gain here
    }
}

void FlowControl::written(ClientRecord& reader, qsizetype bytes)
{
    Peer& flow = reader.flow;
    if (!flow.active || bytes <= 0)
        return;
    takeFromShares(flow.owed, bytes, flow.queuedBytes);
    flow.queuedBytes -= bytes;
    m_total -= bytes;
    if (flow.behind)
        flow.handedSince += bytes;
    if (flow.queuedBytes <= 0)
        flow.owed.clear();
    if (!flow.behind)
        return;
    if (flow.queuedBytes < m_limits.lowWater)
        release(reader);
    else
        refresh(reader);
}

// A sender fills a reader behind when its share is at least a quarter of low water: a few
// short lines never are, a paste soon is, and so is each of a crowd that pastes. Each sender
// may so add at most that and one message before it waits.
bool FlowControl::fills(const Peer::Share& share) const
{
    return share.sender != Nobody && share.bytes >= m_limits.lowWater / 4;
}

void FlowControl::refresh(ClientRecord& reader)
{
    Peer& flow = reader.flow;
    std::vector<quint64> filling;
    for (const Peer::Share& share : flow.owed) {
        if (fills(share))
            filling.push_back(share.sender);
    }
    for (quint64 sender : std::exchange(flow.holding, {})) {
        if (!contains(filling, sender))
            block(sender, reader.serial, false);
    }
    for (quint64 sender : filling)
        block(sender, reader.serial, true);
    flow.holding = std::move(filling);
}

// The reader is no longer behind: every sender it held goes on.
void FlowControl::release(ClientRecord& reader)
{
    Peer& flow = reader.flow;
    flow.behind = false;
    for (quint64 sender : std::exchange(flow.holding, {}))
        block(sender, reader.serial, false);
}

void FlowControl::block(quint64 senderSerial, quint64 readerSerial, bool blocked)
{
    ClientRecord* sender = m_table.find(senderSerial);
    if (sender == nullptr || !sender->flow.active)
        return;
    std::vector<quint64>& by = sender->flow.blockedBy;
    if (blocked == contains(by, readerSerial))
        return;
    if (blocked)
        by.push_back(readerSerial);
    else
        std::erase(by, readerSerial);
    apply(*sender);
}

void FlowControl::apply(ClientRecord& client)
{
    Peer& flow = client.flow;
    const auto now = Clock::now();
    Pause pause = Pause::None;
    if (!flow.blockedBy.empty())
        pause = Pause::FillsSlowReader;
    else if (flow.pausedUntil > now)
        pause = Pause::Budget;
    else if (!client.loggedIn && hostWaits(client.address, now))
        pause = Pause::HostBudget;
    if (pause == flow.pause)
        return;
    flow.pause = pause;
    client.connection->setInputHeld(pause != Pause::None);
    if (pause == Pause::Budget || pause == Pause::HostBudget)
        arm(); // its end may be nearer than the timer's
}

// Ends budget pauses that are over and cuts readers behind past their deadline.
void FlowControl::onTimer()
{
    const auto now = Clock::now();
    std::vector<quint64> overdue;
    for (const auto& record : m_table.records()) {
        if (!record->flow.active)
            continue;
        if ((record->flow.pause == Pause::Budget && record->flow.pausedUntil <= now) ||
            (record->flow.pause == Pause::HostBudget && !hostWaits(record->address, now)))
            apply(*record);
        if (record->flow.behind && record->flow.deadline <= now && !keepsReading(*record, now))
            overdue.push_back(record->serial);
    }
    for (quint64 serial : overdue) {
        if (ClientRecord* reader = m_table.find(serial); reader != nullptr && reader->flow.active)
            m_cut(*reader);
    }
    if (!overdue.empty())
        emit readersCut();
    forgetRefilledHosts(now);
    arm();
}

// What the reader has read since it fell behind is what it was handed less what the kernel
// still holds unacknowledged beyond what it held then. Enough moves its deadline on to when
// that would fall short at the slowest rate.
bool FlowControl::keepsReading(ClientRecord& reader, Clock::time_point now)
{
    Peer& flow = reader.flow;
    const qint64 read =
        flow.handedSince + flow.kernelHeldThen - reader.connection->unacknowledgedBytes();
    const auto earned = std::chrono::duration<double>(
        double(std::max<qint64>(read, 0)) /
        double(std::max<qint64>(m_limits.slowestReaderBytesPerSecond, 1)));
    const auto deadline =
        flow.behindSince + m_limits.patience + std::chrono::duration_cast<Clock::duration>(earned);
    if (deadline <= now)
        return false;
    flow.deadline = deadline;
    return true;
}

void FlowControl::arm()
{
    std::optional<Clock::time_point> next;
    const auto sooner = [&next](Clock::time_point at) {
        if (!next || at < *next)
            next = at;
    };
    for (const auto& record : m_table.records()) {
        const Peer& flow = record->flow;
        if (!flow.active)
            continue;
        if (flow.pause == Pause::Budget)
            sooner(flow.pausedUntil);
        if (const auto host = m_hosts.find(record->address);
            flow.pause == Pause::HostBudget && host != m_hosts.end())
            sooner(host->second.pausedUntil);
        if (flow.behind)
            sooner(flow.deadline);
    }
    if (!next) {
        m_timer->stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    m_timer->start(std::max(wait, std::chrono::milliseconds(0)));
}
