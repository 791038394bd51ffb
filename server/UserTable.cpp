#include "UserTable.h"

#include "Protocol.h"

bool UserTable::addConnection(quint64 connection)
{
    if (UserCount == Size)
        return false;
    UserName[UserCount].clear();
    UserSocket[UserCount] = connection;
    UserLogin[UserCount] = 0;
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
}

QByteArray UserTable::GetUserName(quint64 connection) const
{
    const int slot = slotOf(connection);
    return slot < 0 ? QByteArray() : UserName[slot];
}

bool UserTable::hasLoggedIn(quint64 connection) const
{
    const int slot = slotOf(connection);
    return slot >= 0 && UserLogin[slot] == 1;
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
