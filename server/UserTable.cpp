#include "UserTable.h"

#include "Protocol.h"

#include <unordered_map>

bool UserTable::addConnection(quint64 connection, quint32 address)
{
    if (UserCount == Size)
        return false;
    UserName[UserCount].clear();
    UserSocket[UserCount] = connection;
    UserLogin[UserCount] = 0;
    m_address[UserCount] = address;
    m_lastMessage[UserCount] = 0;
    ++UserCount;
    return true;
}

void UserTable::removeClosed()
{
    int kept = 0;
    for (int slot = 0; slot < UserCount; ++slot) {
        if (UserSocket[slot] == 0)
            continue;
        if (kept != slot) {
            UserName[kept] = std::move(UserName[slot]);
            UserSocket[kept] = UserSocket[slot];
            UserLogin[kept] = UserLogin[slot];
            m_address[kept] = m_address[slot];
            m_lastMessage[kept] = m_lastMessage[slot];
        }
        ++kept;
    }
    for (int slot = kept; slot < UserCount; ++slot) {
        UserName[slot].clear();
        UserSocket[slot] = 0;
        UserLogin[slot] = 0;
    }
    UserCount = kept;
}

void UserTable::SetUserData(quint64 connection, const QByteArray& name)
{
    const int slot = slotOf(connection);
    if (slot < 0)
        return;
    UserName[slot] = name;
    UserLogin[slot] = 1;
    m_lastMessage[slot] = ++m_messageClock;
}

QByteArray UserTable::GetUserName(quint64 connection) const
{
    const int slot = slotOf(connection);
    return slot < 0 ? QByteArray() : UserName[slot];
}

void UserTable::noteMessage(quint64 connection)
{
    const int slot = slotOf(connection);
    if (slot >= 0)
        m_lastMessage[slot] = ++m_messageClock;
}

UserTable::Eviction UserTable::evictionFor(quint32 address) const
{
    std::unordered_map<quint32, int> held;
    for (int slot = 0; slot < UserCount; ++slot) {
        if (UserSocket[slot] != 0)
            ++held[m_address[slot]];
    }
    int busiest = -1; // the first slot of the address that holds the most
    for (int slot = 0; slot < UserCount; ++slot) {
        if (UserSocket[slot] != 0 &&
            (busiest < 0 || held[m_address[slot]] > held[m_address[busiest]]))
            busiest = slot;
    }
    if (busiest < 0 || held[m_address[busiest]] < held[address] + 2)
        return {};
    const quint32 crowded = m_address[busiest];
    int chosen = -1;
    for (int slot = 0; slot < UserCount; ++slot) {
        if (UserSocket[slot] == 0 || m_address[slot] != crowded)
            continue;
        if (UserLogin[slot] == 0)
            return {UserSocket[slot], crowded};
        if (chosen < 0 || m_lastMessage[slot] < m_lastMessage[chosen])
            chosen = slot;
    }
    return {UserSocket[chosen], crowded};
}

void UserTable::setClosed(quint64 connection)
{
    const int slot = slotOf(connection);
    if (slot < 0)
        return;
    UserSocket[slot] = 0;
    UserLogin[slot] = 0;
}

QList<QByteArray> UserTable::presentNames() const
{
    QList<QByteArray> names;
    for (int slot = 0; slot < UserCount; ++slot) {
        if (UserLogin[slot] == 1)
            names.append(UserName[slot]);
    }
    return names;
}

QByteArray UserTable::memberList() const
{
    return Protocol::buildMemberList(presentNames());
}

int UserTable::slotOf(quint64 connection) const
{
    if (connection == 0)
        return -1;
    for (int slot = UserCount - 1; slot >= 0; --slot) {
        if (UserSocket[slot] == connection)
            return slot;
    }
    return -1;
}
