/*
 * Drives a UserTable directly, with no sockets, through filling, login, closing and the choice of
 * a connection to evict. The first three tests make single calls and check names and counts after
 * them. The parameterised test builds a full table from an EvictionCase, replays chat lines in a
 * set order and compares evictionFor with the slot the case names. Connection ids are handed out
 * from 1 in accept order there, so slot 10 belongs to connection 11.
 */
#include "UserTable.h"
#include "Printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(UserTable, LoginWritesTheConnectionsOwnSlotInAcceptOrder)
{
    UserTable table;
    ASSERT_TRUE(table.addConnection(1));
    ASSERT_TRUE(table.addConnection(2));
    // The second connection logs in first, so a list built in login order would read
    // "hanako,taro," and fail the check below.
    table.SetUserData(2, "hanako");
    table.SetUserData(1, "taro");
    EXPECT_EQ(table.memberList(), QByteArray("taro,hanako,"));
    // Another login on the same connection replaces the name in place and adds no entry.
    table.SetUserData(1, "jiro");
    EXPECT_EQ(table.memberList(), QByteArray("jiro,hanako,"));
    EXPECT_EQ(table.GetUserName(3), QByteArray());
}

TEST(UserTable, ClosedSlotsAreDroppedOnlyWhenAskedAndOrderIsKept)
{
    UserTable table;
    for (quint64 connection = 1; connection <= UserTable::Size; ++connection) {
        ASSERT_TRUE(table.addConnection(connection));
        // Each name is its connection's number, so the names left at the end show which slots
        // survived.
        table.SetUserData(connection, QByteArray::number(connection));
    }
    EXPECT_FALSE(table.addConnection(101));
    table.setClosed(1);
    table.setClosed(50);
    EXPECT_EQ(table.GetUserName(50), QByteArray());
    // Closing blanks the name at once but frees no slot: the count stays at Size until
    // removeClosed.
    EXPECT_EQ(table.count(), UserTable::Size);

    table.removeClosed();
    EXPECT_EQ(table.count(), UserTable::Size - 2);
    const QList<QByteArray> names = table.presentNames();
    ASSERT_EQ(names.size(), UserTable::Size - 2);
    EXPECT_EQ(names.front(), QByteArray("2"));
    // With 1 and 50 gone, 2 to 49 take indexes 0 to 47, and 51 moves up to index 48.
    EXPECT_EQ(names[47], QByteArray("49"));
    EXPECT_EQ(names[48], QByteArray("51"));
    EXPECT_EQ(names.back(), QByteArray("100"));
    EXPECT_TRUE(table.addConnection(101));
    table.SetUserData(101, "new");
    EXPECT_EQ(table.presentNames().back(), QByteArray("new"));
}

TEST(UserTable, ALoginBeforeTheFirstSlotIsIgnored)
{
    UserTable table;
    table.SetUserData(7, "ghost");
    EXPECT_EQ(table.memberList(), QByteArray());
    EXPECT_EQ(table.count(), 0);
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
    // An empty list becomes a table full of logged-in, silent connections from 99; a list of 40
    // leaves 60 slots to that address.
    while (holders.size() < size_t(UserTable::Size))
        holders.push_back({99, true, 0});
    for (size_t slot = 0; slot < holders.size(); ++slot) {
        ASSERT_TRUE(table.addConnection(slot + 1, holders[slot].address));
        if (holders[slot].loggedIn)
            table.SetUserData(slot + 1, "u" + QByteArray::number(qulonglong(slot)));
    }
    // Chat lines in the order of lastMessage, so that a higher one is the later.
    for (int step = 1; step <= UserTable::Size; ++step) {
        // A lastMessage of 0 matches no step and so stays silent; a value above Size would not be
        // replayed either.
        for (size_t slot = 0; slot < holders.size(); ++slot) {
            if (holders[slot].lastMessage == step)
                table.noteMessage(slot + 1);
        }
    }
    // Eviction is only a question for a full table, so the newcomer must be turned away first.
    ASSERT_FALSE(table.addConnection(1000, eviction.newcomer));

    const UserTable::Eviction chosen = table.evictionFor(eviction.newcomer);
    if (eviction.evicted < 0) {
        // The ids here start at 1, so 0 cannot be mistaken for a chosen connection.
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

// Together the cases fix the order of choice: the host with the most slots, then within it a
// connection without a login, then one silent since its login, then the one whose last line is
// oldest, with the earlier slot winning a tie. At 51 slots against the newcomer's 49, one eviction
// leaves both hosts with 50. At 50 against 49 it would only swap the counts, so the newcomer is
// refused.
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
        EvictionCase{"the busiest holds as many as the newcomer's host: refused", Many(1, 50), 1,
                     -1},
        EvictionCase{"the busiest holds one more than the newcomer's host: refused",
                     Join(Many(1, 49), Many(2, 1)), 1, -1},
        EvictionCase{"the busiest holds two more than the newcomer's host: one gives way",
                     Many(1, 49), 1, 49},
        EvictionCase{"hosts tie for the most: the one that came first gives way", Many(2, 50), 1,
                     0}));
} // namespace
