#include "Controls.h"
#include "FakeAvahi.h"
#include "Kivoerv.h"
#include "LanDiscovery.h"
#include "Printers.h"
#include "Waits.h"
#include "Widgets.h"

#include <QPushButton>
#include <QSysInfo>
#include <QTest>
#include <gtest/gtest.h>

// Runs in a network namespace of its own (the window listens on port 8139) and on a session
// bus of its own, which the window takes for the system bus and where FakeAvahi plays the
// daemon.
namespace {

TEST(ServerAnnouncement, TheWindowAnnouncesWhileItListensAndShowsNothingOfIt)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "run under dbus-run-session: the test plays the Avahi daemon";
    // Before the window's first use of the system bus, which reads it once.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    FakeAvahi avahi(QStringLiteral("fake-avahi"));
    ASSERT_TRUE(avahi.registerService());
    TfrmServer window;
    window.show();
    QTest::qWait(100);
    EXPECT_TRUE(avahi.calls.isEmpty()) << "nothing is announced before 開始";

    QTest::mouseClick(Find<QPushButton>(window, "btnOpen"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !avahi.addedName().isEmpty(); }));
    EXPECT_EQ(avahi.addedName(), LanDiscovery::serverName(QSysInfo::machineHostName()));
    EXPECT_EQ(avahi.addedPort(), 8139);
    QTest::qWait(100);
    EXPECT_EQ(Lines(window, "memUserStatus"), QStringList{QStringLiteral("コネクション開始")});

    QTest::mouseClick(Find<QPushButton>(window, "btnClose"), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] {
        return avahi.calls.contains(
            QStringLiteral("org.freedesktop.Avahi.EntryGroup.Free /Client1/EntryGroup1"));
    }));
}

} // namespace
