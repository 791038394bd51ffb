#pragma once

#include "ClientRecord.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

// The table of user slots, as a view over the server's records: every open connection holds
// the next slot from its accept on, so slot order is accept order and the member list's
// order. A record's stage is the one place that says whether its user is present.
class UserTable {
public:
    static constexpr int Size = 100;
    using Clock = std::chrono::steady_clock;

    // A connection whose slot would serve a newcomer better, and the address it came from.
    struct Eviction {
        quint64 connection = 0; // 0: none
        quint32 address = 0;
    };

    // Takes the record into the next slot; nullptr, and the record is gone, when all slots
    // are in use.
    ClientRecord* add(std::unique_ptr<ClientRecord> record);
    // The record leaves its slot and is deleted; the others keep their order.
    void remove(const ClientRecord& record);
    void clear() { m_records.clear(); }

    ClientRecord* find(quint64 serial) const;
    const std::vector<std::unique_ptr<ClientRecord>>& records() const { return m_records; }
    int count() const { return int(m_records.size()); }
    bool isFull() const { return count() >= Size; }

    // The login: the record's user is present under this name.
    void SetUserData(ClientRecord& record, const QByteArray& name);
    QByteArray GetUserName(quint64 serial) const;
    // The user sent a chat line; a login counts as one too.
    void noteMessage(ClientRecord& record) { record.lastMessage = ++m_messageClock; }
    quint64 messageClock() const { return m_messageClock; }
    // Goes on with a predecessor's clock; it never runs backwards.
    void setMessageClock(quint64 clock) { m_messageClock = std::max(m_messageClock, clock); }

    // On a full table, which connection gives its slot to a newcomer from address. Only a
    // newcomer whose address holds at most one slot, and has not taken a slot this way within
    // the cooldown, may take one, from the address holding the most slots when that holds at
    // least two more than the newcomer's; of those, the oldest that has not logged in, else
    // the one silent longest. So k addresses take at most about 2k slots a cooldown.
    Eviction evictionFor(quint32 address, Clock::time_point now) const;
    // The newcomer from address took a slot by eviction.
    void noteEviction(quint32 address, Clock::time_point now);
    void setEvictionCooldown(std::chrono::milliseconds cooldown) { m_cooldown = cooldown; }

    QList<QByteArray> presentNames() const;
    QByteArray memberList() const;

private:
    int held(quint32 address) const;
    bool evictedRecently(quint32 address, Clock::time_point now) const;

    std::vector<std::unique_ptr<ClientRecord>> m_records; // ascending serials
    quint64 m_messageClock = 0;
    struct Evictor {
        quint32 address;
        Clock::time_point at;
    };
    std::vector<Evictor> m_evictors; // oldest first, at most Size of them
    std::chrono::milliseconds m_cooldown{60000};
};
