#include "UserTable.h"
#include "Printers.h"

#include <gtest/gtest.h>

namespace {

TEST(UserTable, LoginWritesTheConnectionsOwnSlotInAcceptOrder)
{
    UserTable table;
    ASSERT_TRUE(table.addConnection(1));
    ASSERT_TRUE(table.addConnection(2));
    table.SetUserData(2, "hanako");
    table.SetUserData(1, "taro");
    EXPECT_EQ(table.memberList(), QByteArray("taro,hanako,"));
    table.SetUserData(1, "jiro");
    EXPECT_EQ(table.memberList(), QByteArray("jiro,hanako,"));
    EXPECT_EQ(table.GetUserName(3), QByteArray());
}

TEST(UserTable, ClosedSlotsAreDroppedOnlyWhenAskedAndOrderIsKept)
{
    UserTable table;
    for (quint64 connection = 1; connection <= UserTable::Size; ++connection) {
        ASSERT_TRUE(table.addConnection(connection));
        table.SetUserData(connection, QByteArray::number(connection));
    }
    EXPECT_FALSE(table.addConnection(101));
    table.setClosed(1);
    table.setClosed(50);
    EXPECT_EQ(table.GetUserName(50), QByteArray());
    EXPECT_EQ(table.count(), UserTable::Size);

    table.removeClosed();
    EXPECT_EQ(table.count(), UserTable::Size - 2);
    const QList<QByteArray> names = table.presentNames();
    ASSERT_EQ(names.size(), UserTable::Size - 2);
    EXPECT_EQ(names.front(), QByteArray("2"));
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

} // namespace
