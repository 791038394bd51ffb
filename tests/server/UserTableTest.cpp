#include "UserTable.h"
#include "Printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using std::chrono::milliseconds;

// A record as the core makes one at an accept, without a socket: the table never uses it.
ClientRecord* Accept(UserTable& table, quint64 serial, quint32 address = 0)
{
    auto record = std::make_unique<ClientRecord>();
    record->serial = serial;
    record->address = address;
    return table.add(std::move(record));
}

TEST(UserTable, LoginWritesTheConnectionsOwnSlotInAcceptOrder)
{
    UserTable table;
    ClientRecord* first = Accept(table, 1);
    ClientRecord* second = Accept(table, 2);
    table.SetUserData(*second, "hanako");
    table.SetUserData(*first, "taro");
    EXPECT_EQ(table.memberList(), QByteArray("taro,hanako,"));
    table.SetUserData(*first, "jiro");
    EXPECT_EQ(table.memberList(), QByteArray("jiro,hanako,"));
    EXPECT_EQ(table.GetUserName(2), QByteArray("hanako"));
    EXPECT_EQ(table.GetUserName(3), QByteArray());
}

// Present is logged in and open: one that leaves or is doomed is no longer listed.
TEST(UserTable, OnlyRecordsThatLoggedInAndStayAreMembers)
{
    UserTable table;
    ClientRecord* silent = Accept(table, 1);
    ClientRecord* taro = Accept(table, 2);
    ClientRecord* hanako = Accept(table, 3);
    table.SetUserData(*taro, "taro");
    table.SetUserData(*hanako, "hanako");
    EXPECT_EQ(table.memberList(), QByteArray("taro,hanako,"));
    taro->stage = ClientRecord::Stage::Leaving;
    hanako->stage = ClientRecord::Stage::Doomed;
    EXPECT_EQ(table.memberList(), QByteArray());
    EXPECT_TRUE(silent->awaitsLogin());
    EXPECT_EQ(table.count(), 3);
}

TEST(UserTable, RemovedRecordsGiveTheirSlotsBackAndOrderIsKept)
{
    UserTable table;
    for (quint64 serial = 1; serial <= UserTable::Size; ++serial)
        table.SetUserData(*Accept(table, serial), QByteArray::number(serial));
    EXPECT_TRUE(table.isFull());
    EXPECT_EQ(Accept(table, 101), nullptr);
    table.remove(*table.find(1));
    table.remove(*table.find(50));
    EXPECT_EQ(table.find(50), nullptr);
    EXPECT_EQ(table.GetUserName(50), QByteArray());
    EXPECT_EQ(table.count(), UserTable::Size - 2);

    const QList<QByteArray> names = table.presentNames();
    ASSERT_EQ(names.size(), UserTable::Size - 2);
    EXPECT_EQ(names.front(), QByteArray("2"));
    EXPECT_EQ(names[47], QByteArray("49"));
    EXPECT_EQ(names[48], QByteArray("51"));
    EXPECT_EQ(names.back(), QByteArray("100"));
    table.SetUserData(*Accept(table, 101), "new");
    EXPECT_EQ(table.presentNames().back(), QByteArray("new"));
    EXPECT_EQ(table.find(101)->name, QByteArray("new"));
}

// One slot of a full table, in accept order: the connection's address, whether it logged
// in, and when it last sent a chat line (0: not since its login; higher: later).
struct Holder {
    quint32 address;
    bool loggedIn;
    int lastMessage;
};

struct EvictionCase {
    const char* what;
    std::vector<Holder> holders; // the rest of the table is filled from address 99
    quint32 newcomer;
    int evicted; // the slot whose connection gives way, or -1 for a refusal
};

// GoogleTest finds this overload through the type's namespace and names a failing case by its
// sentence instead of its raw bytes.
void PrintTo(const EvictionCase& eviction, std::ostream* out)
{
    *out << eviction.what;
}

class UserTableEvictionTest : public ::testing::TestWithParam<EvictionCase> {};

TEST_P(UserTableEvictionTest, ChoosesWhoGivesWayToANewcomer)
{
    const EvictionCase& eviction = GetParam();
    UserTable table;
    std::vector<Holder> holders = eviction.holders;
    while (holders.size() < size_t(UserTable::Size))
        holders.push_back({99, true, 0});
    std::vector<ClientRecord*> records;
    for (size_t slot = 0; slot < holders.size(); ++slot) {
        records.push_back(Accept(table, slot + 1, holders[slot].address));
        ASSERT_NE(records.back(), nullptr);
        if (holders[slot].loggedIn)
            table.SetUserData(*records.back(), "u" + QByteArray::number(qulonglong(slot)));
    }
    // Chat lines in the order of lastMessage, so that a higher one is the later.
    for (int step = 1; step <= UserTable::Size; ++step) {
        for (size_t slot = 0; slot < holders.size(); ++slot) {
            if (holders[slot].lastMessage == step)
                table.noteMessage(*records[slot]);
        }
    }
    ASSERT_EQ(Accept(table, 1000, eviction.newcomer), nullptr);

    const UserTable::Eviction chosen =
        table.evictionFor(eviction.newcomer, UserTable::Clock::now());
    if (eviction.evicted < 0) {
        EXPECT_EQ(chosen.connection, 0u);
        return;
    }
    EXPECT_EQ(chosen.connection, quint64(eviction.evicted + 1));
    EXPECT_EQ(chosen.address, holders[size_t(eviction.evicted)].address);
}

// 1..3 stand for addresses; every case fills the table up with 99.
std::vector<Holder> Many(quint32 address, int count, bool loggedIn = true)
{
    return std::vector<Holder>(size_t(count), Holder{address, loggedIn, 0});
}

std::vector<Holder> Join(std::vector<Holder> first, const std::vector<Holder>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// count hosts from address on, each holding two slots.
std::vector<Holder> Pairs(quint32 address, int count)
{
    std::vector<Holder> holders;
    for (int i = 0; i < count; ++i)
        holders = Join(holders, Many(address + quint32(i), 2));
    return holders;
}

// Every one of count logged-in connections from address has spoken, the last one first.
std::vector<Holder> Spoken(quint32 address, int count)
{
    // For a count of 100, slot 0 speaks at step 100 and slot 99 at step 1, which leaves the oldest
    // line in the last slot.
    std::vector<Holder> holders;
    for (int i = 0; i < count; ++i)
        holders.push_back({address, true, count - i});
    return holders;
}

std::vector<Holder> WithSilent(std::vector<Holder> holders, size_t slot)
{
    holders[slot].lastMessage = 0;
    return holders;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserTableEvictionTest,
    ::testing::Values(
        EvictionCase{"one host holds every slot: its oldest silent member gives way", {}, 1, 0},
        EvictionCase{"a newcomer from the host that holds every slot is refused", {}, 99, -1},
        EvictionCase{"one that has not logged in goes first, the oldest of them",
                     Join(Many(99, 10), Join(Many(99, 2, false), Many(99, 3))), 1, 10},
        EvictionCase{"all have spoken: the one whose last line is oldest", Spoken(1, 100), 2, 99},
        EvictionCase{"one never spoke since its login: it has been silent longest",
                     WithSilent(Spoken(1, 100), 50), 2, 50},
        EvictionCase{"only the busiest host gives way, not an older one", Many(2, 40, false), 1,
                     40},
        EvictionCase{"a newcomer whose host holds one slot may still take one", Many(1, 1), 1, 1},
        EvictionCase{"a newcomer whose host holds two is refused, however busy the busiest",
                     Many(1, 2), 1, -1},
        EvictionCase{"a host with many slots is refused: it cannot grow at a crowd's cost",
                     Many(1, 49), 1, -1},
        EvictionCase{"the busiest holds one more than the newcomer's host: refused",
                     Join(Many(1, 1), Join(Pairs(100, 49), Many(2, 1))), 1, -1},
        EvictionCase{"hosts tie for the most: the one that came first gives way", Many(2, 50), 1,
                     0}));

// A host that took a slot this way takes the next only after the cooldown; others at once.
TEST(UserTable, AHostThatEvictedWaitsOutTheCooldown)
{
    UserTable table;
    table.setEvictionCooldown(milliseconds(1000));
    for (quint64 serial = 1; serial <= UserTable::Size; ++serial)
        Accept(table, serial, 99);
    const auto start = UserTable::Clock::now();
    ASSERT_NE(table.evictionFor(1, start).connection, 0u);
    table.noteEviction(1, start);
    EXPECT_EQ(table.evictionFor(1, start + milliseconds(999)).connection, 0u);
    EXPECT_NE(table.evictionFor(2, start + milliseconds(999)).connection, 0u);
    EXPECT_NE(table.evictionFor(1, start + milliseconds(1000)).connection, 0u);
}

} // namespace
