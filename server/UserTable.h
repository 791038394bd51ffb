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

    // A connection whose slot would serve a newcomer better, and the address it came from.
    struct Eviction {
        quint64 connection = 0; // 0: none
        quint32 address = 0;
    };

    // Gives the connection from this IPv4 address the next slot; false when all slots are
    // in use.
    bool addConnection(quint64 connection, quint32 address = 0);

    // Drops the slots of closed connections; the others keep their order.
    void removeClosed();

    void SetUserData(quint64 connection, const QByteArray& name);
    QByteArray GetUserName(quint64 connection) const;

    // The connection sent a chat line; a login counts as one too.
    void noteMessage(quint64 connection);

    // On a full table, which connection gives its slot to a newcomer from address: one of
    // the address holding the most slots, when it holds at least two more than the
    // newcomer's; of those, the oldest that has not logged in, else the one silent longest.
    Eviction evictionFor(quint32 address) const;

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
    std::array<quint32, Size> m_address{};
    std::array<quint64, Size> m_lastMessage{}; // a step of m_messageClock
    quint64 m_messageClock = 0;
};
