/*
 * Follows servers from their announcement on the bus to the list under an address box, and from
 * there to the address filled in or sent. FakeAvahi announces them, LanDiscovery picks them up on
 * the session bus, and ServerSuggestions offers them through a QCompleter, whose list the tests
 * work with keys. Answers from the bus come through the event loop, so tests wait for the rows or
 * for the discovery's state before they type.
 */
#include "ServerSuggestions.h"

#include "Controls.h"
#include "FakeAvahi.h"
#include "IPinput.h"
#include "LanDiscovery.h"
#include "Printers.h"
#include "UserOption.h"
#include "UserSettings.h"
#include "Waits.h"
#include "Widgets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDBusConnection>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Runs on a session bus of its own (dbus-run-session), where FakeAvahi plays the daemon and
// announces the servers each test puts on the network.
namespace {

const QString Office = QStringLiteral("メッセンジャーサーバー (officepc)");
// Uses Office and so must stay below it: objects at namespace scope in one file are initialised in
// order of declaration.
const FakeAvahi::Sighting OfficeServer{2, Office, QStringLiteral("192.168.1.20")};
const FakeAvahi::Sighting LabServer{2, QStringLiteral("メッセンジャーサーバー (lab)"),
                                    QStringLiteral("10.0.0.5")};

class ServerSuggestionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "run under dbus-run-session: the test plays the Avahi daemon";
        ASSERT_TRUE(avahi.registerService());
        // Office is put first here while the box shows lab first, so the order on screen cannot
        // simply be the order of arrival.
        avahi.seenAtStart = {OfficeServer, LabServer};
        avahi.resolvable = {OfficeServer, LabServer};
        // Browsing does not start until the dialog is shown, so a test can still change what avahi
        // holds, or take it off the bus, before it calls Open().
        dialog.offerServers(lan);
        QObject::connect(&dialog, &TfrmIPInput::connectRequested,
                         [this](const QString& address, const QString& userID) {
                             requests.append(address + QLatin1Char('|') + userID);
                         });
    }

    void Open()
    {
        dialog.show();
        // Focus takes effect only in the active window, so the dialog is made active before the
        // box asks for it.
        QApplication::setActiveWindow(&dialog);
        box()->setFocus();
    }
    QLineEdit* box() { return Find<QLineEdit>(dialog, "txtIP"); }
    // Found as a child of the box, where offerServers() puts it, so this works only after that
    // call in SetUp.
    ServerSuggestions& suggestions() { return *box()->findChild<ServerSuggestions*>(); }
    QAbstractItemView* list() { return suggestions().completer().popup(); }
    // Reads the completion model, which holds just the rows that match the text typed; servers()
    // has all of them.
    QStringList Shown() { return Lines(*suggestions().completer().completionModel()); }
    // Keys go where the desktop sends them: to the list while it is open.
    void Key(Qt::Key key)
    {
        // The cast gives both branches a common type, as neither pointer converts to the other.
        QWidget* target = list()->isVisible() ? static_cast<QWidget*>(list()) : box();
        QTest::keyClick(target, key);
    }
    // Picks the target anew for each character, because every one may open or close the list. The
    // completer hands text typed into its open list on to the box.
    void Type(const QString& text)
    {
        for (const QChar character : text) {
            QWidget* target = list()->isVisible() ? static_cast<QWidget*>(list()) : box();
            QTest::keyClicks(target, QString(character));
        }
    }

    FakeAvahi avahi{QStringLiteral("fake-avahi")};
    // Declared before the dialog, so it outlives the suggestions that draw on it.
    LanDiscovery lan{QDBusConnection::sessionBus()};
    QTemporaryDir folder;
    UserSettings settings{folder.path(), folder.filePath(QStringLiteral("config"))};
    TfrmIPInput dialog{settings};
    QStringList requests;
};

TEST_F(ServerSuggestionsTest, AnEmptyFocusedBoxOffersEveryServerAndChoosingFillsTheAddress)
{
    Open();
    // The list may open with the first server alone, so both the list and its second row are
    // waited for.
    ASSERT_TRUE(WaitUntil([this] { return list()->isVisible() && Shown().size() == 2; }));
    // By name, then address.
    EXPECT_EQ(Shown(), QStringList({QStringLiteral("10.0.0.5　メッセンジャーサーバー (lab)"),
                                    QStringLiteral("192.168.1.20　") + Office}));
    // No row is current when the list opens: the first Down reaches lab, the second the office
    // server.
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    EXPECT_EQ(box()->text(), QStringLiteral("192.168.1.20"));
    EXPECT_FALSE(list()->isVisible());
    EXPECT_TRUE(requests.isEmpty()) << "choosing only fills the box";

    Find<QLineEdit>(dialog, "txtUserID")->setText(QStringLiteral("taro"));
    // The list is closed now, so this Return goes to the box and sends the request.
    Key(Qt::Key_Return);
    EXPECT_EQ(requests, QStringList{QStringLiteral("192.168.1.20|taro")});
}

TEST_F(ServerSuggestionsTest, TypingNarrowsTheListAndEnterSendsWhatWasTyped)
{
    Find<QLineEdit>(dialog, "txtUserID")->setText(QStringLiteral("taro"));
    Open();
    ASSERT_TRUE(WaitUntil([this] { return Shown().size() == 2; }));
    Type(QStringLiteral("192.168.1.2"));
    EXPECT_TRUE(list()->isVisible());
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("192.168.1.20　") + Office});
    Key(Qt::Key_Return);
    EXPECT_EQ(requests, QStringList{QStringLiteral("192.168.1.2|taro")});
}

TEST_F(ServerSuggestionsTest, ANameFindsItsServerAndAnAddressNobodyAnnouncesShowsNoList)
{
    Open();
    ASSERT_TRUE(WaitUntil([this] { return Shown().size() == 2; }));
    // Rows begin with the address and the name is in lower case, so this matches only if the
    // search looks inside the row and ignores case.
    Type(QStringLiteral("LAB"));
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("10.0.0.5　メッセンジャーサーバー (lab)")});
    box()->clear();
    Type(QStringLiteral("172.16."));
    EXPECT_FALSE(list()->isVisible());
    EXPECT_EQ(box()->text(), QStringLiteral("172.16."));
}

TEST_F(ServerSuggestionsTest, AServerThatLeavesLeavesTheList)
{
    Open();
    ASSERT_TRUE(WaitUntil([this] { return Shown().size() == 2; }));
    avahi.sendItem("ItemRemove", OfficeServer);
    ASSERT_TRUE(WaitUntil([this] { return Shown().size() == 1; }));
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("10.0.0.5　メッセンジャーサーバー (lab)")});
    // With the last row gone the list has to close by itself, not stay open and empty.
    avahi.sendItem("ItemRemove", LabServer);
    ASSERT_TRUE(WaitUntil([this] { return !list()->isVisible(); }));
}

TEST_F(ServerSuggestionsTest, ItBrowsesOnlyWhileTheDialogIsShown)
{
    EXPECT_EQ(lan.state(), LanDiscovery::State::Stopped);
    Open();
    ASSERT_TRUE(WaitUntil([this] { return lan.state() == LanDiscovery::State::Working; }));
    dialog.hide();
    EXPECT_EQ(lan.state(), LanDiscovery::State::Stopped);
    EXPECT_EQ(suggestions().servers().rowCount(), 0);
    // The request to free the browser travels over the bus and reaches the daemon after hide() has
    // returned, unlike the state and the rows, which change at once.
    EXPECT_TRUE(WaitUntil([this] {
        return avahi.calls.contains(
            QStringLiteral("org.freedesktop.Avahi.ServiceBrowser.Free /Client1/ServiceBrowser1"));
    }));
}

TEST_F(ServerSuggestionsTest, ANameFromTheNetworkIsShownVisiblyOnOneLine)
{
    // Holds an escape character and a line feed. Both must appear as the plain characters \x1b and
    // \x0a, or one server could spread over two lines of the list.
    const FakeAvahi::Sighting hostile{2, QStringLiteral("evil\x1b[2J\nname"),
                                      QStringLiteral("10.0.0.9")};
    avahi.seenAtStart = {hostile};
    avahi.resolvable = {hostile};
    Open();
    ASSERT_TRUE(WaitUntil([this] { return Shown().size() == 1; }));
    EXPECT_EQ(Shown().at(0), QStringLiteral("10.0.0.9　evil\\x1b[2J\\x0aname"));
}

TEST_F(ServerSuggestionsTest, WithoutTheDaemonTheBoxWorksAsWithoutTheList)
{
    // Done before Open(), so the discovery finds nobody to ask once it starts.
    avahi.unregisterService();
    Find<QLineEdit>(dialog, "txtUserID")->setText(QStringLiteral("taro"));
    Open();
    ASSERT_TRUE(WaitUntil([this] { return lan.state() == LanDiscovery::State::Unsupported; }));
    Type(QStringLiteral("192.168.1.2"));
    EXPECT_FALSE(list()->isVisible());
    Key(Qt::Key_Return);
    EXPECT_EQ(requests, QStringList{QStringLiteral("192.168.1.2|taro")});
}

TEST_F(ServerSuggestionsTest, TheSettingsDialogOffersTheSameList)
{
    TfrmUserOption options(settings);
    options.offerServers(lan);
    options.show();
    QApplication::setActiveWindow(&options);
    auto* optionsBox = Find<QLineEdit>(options, "txtIP");
    optionsBox->setFocus();
    // The fixture's helpers look into its own dialog, so this test goes through the settings
    // dialog's box itself.
    auto* offered = optionsBox->findChild<ServerSuggestions*>();
    ASSERT_TRUE(WaitUntil([&] { return offered->servers().rowCount() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return offered->completer().popup()->isVisible(); }));
    // One Down takes the first row, which is lab at 10.0.0.5.
    QTest::keyClick(offered->completer().popup(), Qt::Key_Down);
    QTest::keyClick(offered->completer().popup(), Qt::Key_Return);
    EXPECT_EQ(optionsBox->text(), QStringLiteral("10.0.0.5"));
}

} // namespace
