#pragma once

#include <QByteArray>
#include <QList>

#include <array>

// The fixed table of user slots. Every accepted connection takes the next slot at once;
// its login writes its own slot. Slot order is accept order and is the member list's order.
// A connection is named by its serial number; 0 marks a slot whose connection has closed.
class UserTable {
public:
    static constexpr int Size = 100;

    // Gives the connection the next slot; false when all slots are in use.
    bool addConnection(quint64 connection);

    // Drops the slots of closed connections; the others keep their order.
    void removeClosed();

    void SetUserData(quint64 connection, const QByteArray& name);
    QByteArray GetUserName(quint64 connection) const;
    bool hasLoggedIn(quint64 connection) const;

    // The connection closed: its user is no longer present.
    void setClosed(quint64 connection);

    QList<QByteArray> presentNames() const;
    QByteArray memberList() const;
    int count() const { return UserCount; }

private:
    int slotOf(quint64 connection) const;

    std::array<QByteArray, Size> UserName;
    std::array<quint64, Size> UserSocket{};
    std::array<quint8, Size> UserLogin{};
    int UserCount = 0;
};
