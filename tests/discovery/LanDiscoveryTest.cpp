/*
 * Drives LanDiscovery over a real session bus against the fake daemon. A test sets the fake's
 * public fields, calls announce() or browse(), and then checks the signals LanDiscovery emits and
 * the calls the fake recorded. Everything crosses the bus through the event loop, so an expected
 * result is awaited, while the absence of one is checked after settle(). The name cases at the end
 * need neither bus nor fake.
 */
#include "LanDiscovery.h"

#include "FakeAvahi.h"
#include "Waits.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

// Stands outside the unnamed namespace, beside FoundServer, so that GoogleTest's
// argument-dependent lookup finds it.
void PrintTo(const FoundServer& server, std::ostream* out)
{
    *out << server.name.toStdString() << " " << server.address.toStdString() << ":" << server.port;
}

// Runs on a session bus of its own (dbus-run-session), where FakeAvahi plays the daemon.
namespace {

// Equal to the default port of FakeAvahi::Sighting, so a sighting made without a port is on the
// port being browsed.
constexpr quint16 Port = 8139;
// What serverName() gives for the host "officepc"; the name cases at the end compare against it as
// well.
const QString Name = QStringLiteral("メッセンジャーサーバー (officepc)");

class LanDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "run under dbus-run-session: the test plays the Avahi daemon";
        // The name must be owned before a test starts, or LanDiscovery would find no daemon.
        ASSERT_TRUE(avahi.registerService());
    }

    // Declared first and so destroyed last: the spies and the discovery are gone before the daemon
    // they talk to.
    FakeAvahi avahi{QStringLiteral("fake-avahi")};
    LanDiscovery discovery{QDBusConnection::sessionBus()};
    QSignalSpy announced{&discovery, &LanDiscovery::announced};
    QSignalSpy failed{&discovery, &LanDiscovery::announceFailed};
    QList<FoundServer> added;
    QList<FoundServer> removed;

    // Connections do not replay earlier signals, so this has to run before browsing starts.
    void follow()
    {
        QObject::connect(&discovery, &LanDiscovery::serverAdded,
                         [this](const FoundServer& server) { added.append(server); });
        QObject::connect(&discovery, &LanDiscovery::serverRemoved,
                         [this](const FoundServer& server) { removed.append(server); });
    }
    void browse(int maxServers = 16)
    {
        follow();
        discovery.browse(Port, maxServers);
        ASSERT_TRUE(
            WaitUntil([this] { return discovery.state() == LanDiscovery::State::Working; }));
    }
    // A signal sent after another one has been handled is handled after it, on one bus.
    void settle()
    {
        // Carries no server, so it adds nothing to the lists. The wait after it then gives a wrong
        // result time to appear, which is the only way to check that nothing happened.
        avahi.sendRaw(QStringLiteral("AllForNow"), {});
        QTest::qWait(100);
    }
};

TEST_F(LanDiscoveryTest, AnnouncesTheServerOverIPv4AndWithdrawsIt)
{
    discovery.announce(Name, Port);
    ASSERT_TRUE(announced.wait());
    EXPECT_EQ(announced.at(0).at(0).toString(), Name);
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Working);
    EXPECT_EQ(avahi.addedName(), Name);
    EXPECT_EQ(avahi.addedType(), QStringLiteral("_kivo._tcp"));
    EXPECT_EQ(avahi.addedPort(), Port);
    EXPECT_EQ(avahi.addedProtocol(), 0);

    discovery.withdraw();
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Stopped);
    // The state changes within withdraw(), but Free reaches the fake only when the event loop
    // runs, so it has to be awaited.
    EXPECT_TRUE(WaitUntil([this] {
        return avahi.calls.contains(
            QStringLiteral("org.freedesktop.Avahi.EntryGroup.Free /Client1/EntryGroup1"));
    }));
    EXPECT_TRUE(failed.isEmpty());
}

TEST_F(LanDiscoveryTest, ATakenNameGivesTheDaemonsAlternative)
{
    // Only the plain name is taken: AddService is refused, the fake's alternative adds " #2", and
    // the second AddService succeeds.
    avahi.namesTaken.insert(Name);
    discovery.announce(Name, Port);
    ASSERT_TRUE(announced.wait());
    EXPECT_EQ(announced.at(0).at(0).toString(), Name + QStringLiteral(" #2"));
    EXPECT_EQ(discovery.announcedName(), Name + QStringLiteral(" #2"));

    // Another machine claims the name later: the group collides and is announced anew.
    avahi.setGroupState(3);
    ASSERT_TRUE(WaitUntil([this] { return announced.size() == 2; }));
    // The alternative is asked for the name now in use, not the one first requested, hence the
    // second " #2".
    EXPECT_EQ(announced.at(1).at(0).toString(), Name + QStringLiteral(" #2 #2"));
    EXPECT_TRUE(avahi.calls.contains(
        QStringLiteral("org.freedesktop.Avahi.EntryGroup.Reset /Client1/EntryGroup1")));
}

// Another machine holds the daemon's host name: it takes a new one, and the service is added
// again under it.
TEST_F(LanDiscoveryTest, AServiceFollowsTheDaemonsNewHostName)
{
    discovery.announce(Name, Port);
    ASSERT_TRUE(announced.wait());
    avahi.setServerState(3);
    ASSERT_TRUE(WaitUntil([this] {
        return avahi.calls.contains(
            QStringLiteral("org.freedesktop.Avahi.EntryGroup.Reset /Client1/EntryGroup1"));
    }));
    // After the reset nothing is announced until the server states below arrive.
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Stopped);
    avahi.setServerState(1);
    avahi.setServerState(2);
    ASSERT_TRUE(WaitUntil([this] { return announced.size() == 2; }));
    // Only the host name was in conflict, so the service keeps its name and gets no " #2".
    EXPECT_EQ(announced.at(1).at(0).toString(), Name);
    // One from announce() and one after the reset; announcing on both of the later server states
    // would make three.
    EXPECT_EQ(avahi.calls.filter(QStringLiteral("AddService")).size(), 2);
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Working);
}

TEST_F(LanDiscoveryTest, ANetworkThatClaimsEveryNameEndsTheRenaming)
{
    // Without this the fake would report each commit as established, and the name would count as
    // announced between collisions.
    avahi.establishOnCommit = false;
    discovery.announce(Name, Port);
    // AddService has to arrive first, so that the first collision concerns a group already in use.
    ASSERT_TRUE(WaitUntil([this] { return avahi.addedName() == Name; }));
    // Each round lets the discovery try another name before the next collision. It has to give up
    // by itself within 40 rounds; the bound keeps endless renaming from hanging the test.
    for (int i = 0; i < 40 && failed.isEmpty(); ++i) {
        avahi.setGroupState(3);
        QTest::qWait(20);
    }
    // Giving up is reported once, not once per collision.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Stopped);
}

TEST_F(LanDiscoveryTest, AGroupTheDaemonFailsIsReported)
{
    avahi.establishOnCommit = false;
    discovery.announce(Name, Port);
    ASSERT_TRUE(WaitUntil([this] { return avahi.addedName() == Name; }));
    avahi.setGroupState(4, QStringLiteral("Not permitted"));
    ASSERT_TRUE(failed.wait());
    // Only the daemon's own text is required, so the wording around it is free to change.
    EXPECT_TRUE(failed.at(0).at(0).toString().contains(QStringLiteral("Not permitted")));
    EXPECT_TRUE(announced.isEmpty());
}

TEST_F(LanDiscoveryTest, ADaemonThatStartsLaterAnnouncesThenAndOneThatStopsEndsIt)
{
    avahi.unregisterService();
    discovery.announce(Name, Port);
    ASSERT_TRUE(failed.wait());
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("Avahi デーモンが動いていません"));
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Unsupported);

    // announce() is not called again: the request outlives the failure and is carried out when the
    // name appears on the bus.
    ASSERT_TRUE(avahi.registerService());
    ASSERT_TRUE(announced.wait());
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Working);

    avahi.unregisterService();
    // The spy still holds the failure from the start of the test, so the stop is the second entry.
    ASSERT_TRUE(WaitUntil([this] { return failed.size() == 2; }));
    EXPECT_EQ(failed.at(1).at(0).toString(), QStringLiteral("Avahi デーモンが停止しました"));
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Unsupported);
}

TEST(LanDiscoveryWithoutBus, IsUnsupportedAndSaysWhy)
{
    // A socket path that does not exist gives an unconnected QDBusConnection, so this test needs
    // no fixture and no session bus.
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
    ASSERT_FALSE(none.isConnected());
    LanDiscovery discovery(none);
    QSignalSpy failed(&discovery, &LanDiscovery::announceFailed);
    QSignalSpy added(&discovery, &LanDiscovery::serverAdded);
    discovery.browse(Port, 16);
    discovery.announce(Name, Port);
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Unsupported);
    // Both requests fail, yet there is one signal: browse() shows its failure only through the
    // state.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(),
              QStringLiteral("D-Bus のシステムバスに接続できません"));
    discovery.withdraw();
    discovery.stopBrowsing();
    // Once nothing is requested any more, the state is Stopped even though the bus is still out of
    // reach.
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Stopped);
    EXPECT_TRUE(added.isEmpty());
}

// The daemon sends what it already knows as soon as the browser starts.
TEST_F(LanDiscoveryTest, FindsWhatTheDaemonSendsAtStartAndWhatLeaves)
{
    const FakeAvahi::Sighting office{2, Name, QStringLiteral("192.168.1.20")};
    // Set before browse(), because the fake sends these while it handles Start.
    avahi.seenAtStart = {office};
    avahi.resolvable = {office};
    browse();
    ASSERT_TRUE(WaitUntil([this] { return added.size() == 1; }));
    EXPECT_EQ(added.at(0), (FoundServer{Name, QStringLiteral("192.168.1.20"), Port}));

    avahi.sendItem("ItemRemove", office);
    ASSERT_TRUE(WaitUntil([this] { return removed.size() == 1; }));
    // ItemRemove carries no address, so the one reported here has to be remembered from the
    // resolve.
    EXPECT_EQ(removed.at(0), added.at(0));
}

TEST_F(LanDiscoveryTest, OneServerOnTwoInterfacesIsOneServer)
{
    const FakeAvahi::Sighting wired{2, Name, QStringLiteral("192.168.1.20")};
    const FakeAvahi::Sighting wireless{3, Name, QStringLiteral("192.168.1.20")};
    // The fake matches name and interface, so each interface needs its own entry or its resolve
    // would time out.
    avahi.resolvable = {wired, wireless};
    browse();
    avahi.sendItem("ItemNew", wired);
    avahi.sendItem("ItemNew", wireless);
    settle();
    EXPECT_EQ(added.size(), 1);
    avahi.sendItem("ItemRemove", wired);
    settle();
    // The server is still seen on interface 3; it goes only with its last sighting.
    EXPECT_TRUE(removed.isEmpty());
    avahi.sendItem("ItemRemove", wireless);
    ASSERT_TRUE(WaitUntil([this] { return removed.size() == 1; }));
}

TEST_F(LanDiscoveryTest, OnlyServersOnThePortAtAnIPv4AddressAreOffered)
{
    // Each of the first three fails one condition: port 9000 instead of 8139, an IPv6 address, and
    // a name left out of resolvable, whose resolve times out.
    const FakeAvahi::Sighting otherPort{2, QStringLiteral("other"), QStringLiteral("10.0.0.2"),
                                        9000};
    const FakeAvahi::Sighting ipv6{2, QStringLiteral("six"), QStringLiteral("fe80::1")};
    const FakeAvahi::Sighting unresolved{2, QStringLiteral("gone"), {}};
    const FakeAvahi::Sighting good{2, Name, QStringLiteral("10.0.0.3")};
    avahi.resolvable = {otherPort, ipv6, good};
    browse();
    for (const auto& sighting : {otherPort, ipv6, unresolved, good})
        avahi.sendItem("ItemNew", sighting);
    ASSERT_TRUE(WaitUntil([this] { return added.size() == 1; }));
    // The good one has arrived; this gives the other three time to be offered by mistake.
    settle();
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added.at(0).name, Name);
}

TEST_F(LanDiscoveryTest, AServerWhoseAnswerWasLostIsAskedForAgain)
{
    const FakeAvahi::Sighting office{2, Name, QStringLiteral("192.168.1.20")};
    avahi.resolvable = {office};
    avahi.resolvesLost = 1;
    browse();
    avahi.sendItem("ItemNew", office);
    // The longer limit leaves room for the second attempt.
    ASSERT_TRUE(WaitUntil([this] { return added.size() == 1; }, 10000));
    // The lost call and its repeat; a third would mean asking on after an answer.
    EXPECT_EQ(avahi.calls.filter(QStringLiteral("ResolveService")).size(), 2);
}

TEST_F(LanDiscoveryTest, ASightingThatLeavesWhileResolvedIsNeverOffered)
{
    const FakeAvahi::Sighting office{2, Name, QStringLiteral("192.168.1.20")};
    avahi.resolvable = {office};
    avahi.holdResolving = true;
    browse();
    avahi.sendItem("ItemNew", office);
    // ResolveService is still unanswered here, so the sighting leaves before its address is known.
    avahi.sendItem("ItemRemove", office);
    settle();
    // The late answer is a valid one and must still be dropped. Nothing was added, so nothing may
    // be reported as removed either.
    avahi.answerHeldResolves();
    settle();
    EXPECT_TRUE(added.isEmpty());
    EXPECT_TRUE(removed.isEmpty());
}

TEST_F(LanDiscoveryTest, AFloodOfNamesIsFollowedOnlyUpToTheBound)
{
    browse(3);
    for (int i = 0; i < 50; ++i) {
        const FakeAvahi::Sighting sighting{2, QStringLiteral("flood %1").arg(i),
                                           QStringLiteral("10.0.0.%1").arg(i + 1)};
        avahi.resolvable.append(sighting);
        avahi.sendItem("ItemNew", sighting);
    }
    ASSERT_TRUE(WaitUntil([this] { return added.size() == 3; }));
    settle();
    EXPECT_EQ(added.size(), 3);
    // The bound covers the questions too: the other 47 names cost no call to the daemon.
    EXPECT_EQ(avahi.calls.filter(QStringLiteral("ResolveService")).size(), 3);

    // One leaving makes room for the next newcomer.
    avahi.sendItem("ItemRemove", avahi.resolvable.at(0));
    // Number 49 has to be sent again, since sightings beyond the bound are dropped and not queued.
    // added never shrinks, so the newcomer makes it 3 + 1 = 4.
    avahi.sendItem("ItemNew", avahi.resolvable.at(49));
    ASSERT_TRUE(WaitUntil([this] { return added.size() == 4; }));
    EXPECT_EQ(added.at(3).name, QStringLiteral("flood 49"));
}

TEST_F(LanDiscoveryTest, MalformedSignalsAreIgnored)
{
    browse();
    // No arguments, then a string where the interface number belongs, then four arguments instead
    // of six.
    avahi.sendRaw(QStringLiteral("ItemNew"), {});
    avahi.sendRaw(QStringLiteral("ItemNew"), {QStringLiteral("x"), 1, 2});
    avahi.sendRaw(QStringLiteral("ItemRemove"), {1, 0, Name, QStringLiteral("_kivo._tcp")});
    settle();
    EXPECT_TRUE(added.isEmpty());
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Working);
}

TEST_F(LanDiscoveryTest, ADaemonThatStopsTakesEveryServerAndABrowserComesBack)
{
    const FakeAvahi::Sighting office{2, Name, QStringLiteral("192.168.1.20")};
    avahi.seenAtStart = {office};
    avahi.resolvable = {office};
    browse();
    ASSERT_TRUE(WaitUntil([this] { return added.size() == 1; }));
    // No ItemRemove is sent: the daemon's name leaving the bus is enough to take its servers away.
    avahi.unregisterService();
    ASSERT_TRUE(WaitUntil([this] { return removed.size() == 1; }));
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Unsupported);

    ASSERT_TRUE(avahi.registerService());
    // seenAtStart is still set, so the server can only return if the discovery starts a new
    // browser without being asked.
    ASSERT_TRUE(WaitUntil([this] { return added.size() == 2; }));
    EXPECT_EQ(discovery.state(), LanDiscovery::State::Working);
}

struct NameCase {
    const char* label;
    QString hostName;
    QString expected;
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.label;
}

class ServerNameTest : public ::testing::TestWithParam<NameCase> {};

// The limit counts UTF-8 bytes, not characters. In the last case "a" takes 1 byte and each U+3042
// takes 3: eight make 1 + 24 = 25, a ninth would make 28 and pass the 27 left, so the cut falls
// after the eighth.
TEST_P(ServerNameTest, FitsWithinOneLabel)
{
    const QString name = LanDiscovery::serverName(GetParam().hostName);
    EXPECT_EQ(name, GetParam().expected);
    EXPECT_LE(name.toUtf8().size(), LanDiscovery::MaxNameBytes);
}

// The prefix and " ()" take 36 of the 63 bytes: 27 are left for the host.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ServerNameTest,
    ::testing::Values(
        NameCase{"plain", QStringLiteral("officepc"), Name},
        NameCase{"only the first label", QStringLiteral("officepc.example.co.jp"), Name},
        NameCase{"no host name", QString(), QStringLiteral("メッセンジャーサーバー")},
        NameCase{"a long name is cut", QString(40, QLatin1Char('a')),
                 QStringLiteral("メッセンジャーサーバー (") + QString(27, QLatin1Char('a')) +
                     QStringLiteral(")")},
        NameCase{"never inside a character", QStringLiteral("a") + QString(20, QChar(0x3042)),
                 QStringLiteral("メッセンジャーサーバー (a") + QString(8, QChar(0x3042)) +
                     QStringLiteral(")")}));

} // namespace
