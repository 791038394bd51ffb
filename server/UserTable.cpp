/*
 * Keeps the connection records in one sequence sorted by rising serial, and picks whom to evict
 * when it is full. Lookups by serial search that order, so records must be added with rising
 * serials. The caller asks evictionFor() for a candidate, and reports an eviction it goes through
 * with to noteEviction(), which bars that newcomer's address until the cooldown ends.
 */
#include "UserTable.h"

#include "Protocol.h"

#include <algorithm>
#include <unordered_map>

ClientRecord* UserTable::add(std::unique_ptr<ClientRecord> record)
{
    // A refused record is destroyed with the parameter, so the caller must keep its own pointer to
    // whatever the record refers to.
    if (isFull())
        return nullptr;
    return m_records.emplace_back(std::move(record)).get();
}

void UserTable::remove(const ClientRecord& record)
{
    const auto found = std::find_if(m_records.begin(), m_records.end(),
                                    [&](const auto& slot) { return slot.get() == &record; });
    // Erasing destroys the record, so the reference passed in dangles afterwards; later records
    // move up one slot and stay sorted.
    if (found != m_records.end())
        m_records.erase(found);
}

ClientRecord* UserTable::find(quint64 serial) const
{
    const auto found = std::lower_bound(
        m_records.begin(), m_records.end(), serial,
        [](const auto& record, quint64 wanted) { return record->serial < wanted; });
    return found != m_records.end() && (*found)->serial == serial ? found->get() : nullptr;
}

void UserTable::SetUserData(ClientRecord& record, const QByteArray& name)
{
    record.name = name;
    record.loggedIn = true;
    // Logging in counts as a message, so a new member does not rank as the longest silent in
    // evictionFor().
    noteMessage(record);
}

QByteArray UserTable::GetUserName(quint64 serial) const
{
    const ClientRecord* record = find(serial);
    return record == nullptr ? QByteArray() : record->name;
}

int UserTable::held(quint32 address) const
{
    return int(std::count_if(m_records.begin(), m_records.end(),
                             [&](const auto& record) { return record->address == address; }));
}

bool UserTable::evictedRecently(quint32 address, Clock::time_point now) const
{
    return std::any_of(m_evictors.begin(), m_evictors.end(), [&](const Evictor& evictor) {
        return evictor.address == address && now - evictor.at < m_cooldown;
    });
}

UserTable::Eviction UserTable::evictionFor(quint32 address, Clock::time_point now) const
{
    const int newcomerHolds = held(address);
    if (newcomerHolds > 1 || evictedRecently(address, now))
        return {};
    std::unordered_map<quint32, int> holdings;
    const ClientRecord* busiest = nullptr; // the first record of the address holding most
    for (const auto& record : m_records) {
        const int count = ++holdings[record->address];
        if (busiest == nullptr || count > holdings[busiest->address])
            busiest = record.get();
    }
    // The gap of two keeps the newcomer from ending up with more than the host that pays: 3
    // against 1 becomes 2 against 2, while 2 against 1 is refused.
    if (busiest == nullptr || holdings[busiest->address] < newcomerHolds + 2)
        return {};
    const quint32 crowded = busiest->address;
    const ClientRecord* chosen = nullptr;
    for (const auto& record : m_records) {
        if (record->address != crowded || !record->canDoom())
            continue;
        // A connection without a login goes before any member, even one already chosen.
        if (!record->loggedIn)
            return {record->serial, crowded};
        // On a tie the earlier slot stays chosen.
        if (chosen == nullptr || record->lastMessage < chosen->lastMessage)
            chosen = record.get();
    }
    return chosen == nullptr ? Eviction{} : Eviction{chosen->serial, crowded};
}

void UserTable::noteEviction(quint32 address, Clock::time_point now)
{
    std::erase_if(m_evictors,
                  [&](const Evictor& evictor) { return now - evictor.at >= m_cooldown; });
    // Entries are appended in time order, so the first is the oldest.
    if (m_evictors.size() >= size_t(Size))
        m_evictors.erase(m_evictors.begin());
    m_evictors.push_back({address, now});
}

QList<QByteArray> UserTable::presentNames() const
{
    QList<QByteArray> names;
    for (const auto& record : m_records) {
        if (record->isMember())
            names.append(record->name);
    }
    return names;
}

QByteArray UserTable::memberList() const
{
    return Protocol::buildMemberList(presentNames());
}
