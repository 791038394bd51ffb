/*
 * Runs a ChatClient against a listener in the same process and compares the complete sequence of
 * its signals with an expected list. Told writes each state change and signal down as a string;
 * the fixtures play the server by hand, taking the login, answering it, closing or resetting. Most
 * scenarios are rows of two tables, one for single connections and one for reconnecting, whose
 * drive function performs the steps before the test compares the record. Separate tests measure
 * the waits between attempts and check that lines typed too early are dropped.
 */
#include "ChatClient.h"
#include "Printers.h"
#include "Waits.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/socket.h>

namespace {

using State = ChatClient::State;

// Uses the key from Qt's meta-object, so the expected lists can be written as plain strings such
// as "LookingUp".
QString Name(State state)
{
    return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state)));
}

// Everything a client tells, in order: its states by name and its other signals in lower
// case. Each state is checked against what the client says of itself as it is told.
struct Told {
    // Qt calls slots in the order they were connected. Told connects when the fixture is built, so
    // it records a state before a handler added by a test can react to it, for instance by closing
    // the client from within the signal.
    explicit Told(ChatClient& client)
    {
        QObject::connect(&client, &ChatClient::stateChanged, [this, &client](State state) {
            events.append(Name(state));
            // By the time the signal is sent, state() must already give the new state, and
            // isConnected() must be true in Connected and false in every other state. A mismatch
            // is collected rather than asserted here, so the test can report all of them at its
            // end.
            if (client.state() != state || client.isConnected() != (state == State::Connected))
                inconsistent.append(Name(state));
        });
        QObject::connect(&client, &ChatClient::connected, [this] { events.append("connected"); });
        QObject::connect(&client, &ChatClient::closedByServer,
                         [this] { events.append("closedByServer"); });
        QObject::connect(&client, &ChatClient::failed, [this] { events.append("failed"); });
        QObject::connect(&client, &ChatClient::refusedAtOnce,
                         [this] { events.append("refusedAtOnce"); });
        QObject::connect(&client, &ChatClient::reconnectScheduled, [this](int attempt) {
            events.append(QStringLiteral("attempt %1").arg(attempt));
        });
    }
    QStringList events;
    QStringList inconsistent;
};

// Disconnected does not count as an end: it is also the state before the first open, so a wait for
// it could be over before anything had happened.
bool HasEnded(const ChatClient& client)
{
    return client.state() == State::Lost || client.state() == State::Failed;
}

// A client and a scripted server it may connect to.
class ChatClientStateTest : public ::testing::Test {
public:
    // Port 0 lets the system pick a free port, so parallel runs do not collide; Open() asks the
    // listener which one it got.
    void SetUp() override { ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0)); }

    void Open(const QString& host = QStringLiteral("127.0.0.1"))
    {
        client.open(host, QStringLiteral("taro"), listener.serverPort());
    }
    // Opens, takes the connection and its login.
    void OpenAndLogIn()
    {
        Open();
        TakeLogin();
        ASSERT_TRUE(WaitUntil([this] { return client.isConnected(); }));
    }
    // Takes the next connection and its login.
    void TakeLogin()
    {
        // ASSERT_TRUE returns from the function it stands in, which is why these helpers return
        // void.
        ASSERT_TRUE(WaitUntil([this] { return listener.hasPendingConnections(); }));
        // A second login replaces the peer of the first, so a scenario that connects again goes on
        // with the new socket.
        peer.reset(listener.nextPendingConnection());
        ASSERT_TRUE(WaitUntil([this] { return peer->bytesAvailable() > 0; }));
        EXPECT_EQ(peer->readAll(), QByteArray("CONNECT taro"));
    }
    void WaitForTheEnd()
    {
        // The bound is generous because a failing name lookup may have to wait for a resolver.
        ASSERT_TRUE(WaitUntil([this] { return HasEnded(client); }, 30000));
    }
    // What the lookup and the peer still had to deliver has been handled.
    void Settle()
    {
        // The order counts: waitForDone() blocks without running this thread's events, so whatever
        // a finished job has posted here is delivered only by processEvents() at the end. A late
        // result that still made the client speak would then appear in the record.
        QThreadPool::globalInstance()->waitForDone();
        // There is no peer when the scenario closed the client before the server side took a
        // connection.
        if (peer) {
            ASSERT_TRUE(WaitUntil([this] { return peer->state() != QTcpSocket::ConnectedState; }));
        }
        QCoreApplication::processEvents();
    }

    // Resets the connection rather than closing it.
    void ResetPeer()
    {
        // Lingering switched on with a time of zero makes the closing of the descriptor send a
        // reset instead of the usual end of stream. It must be set before abort(), which gives up
        // the descriptor.
        const linger abortive{1, 0};
        ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                     sizeof abortive);
        peer->abort();
    }

    // Told connects to the client and so must follow it. A socket from nextPendingConnection() is
    // a child of the listener, so peer must be destroyed before the listener; declared the other
    // way round, it would be deleted twice.
    QTcpServer listener;
    ChatClient client;
    Told told{client};
    std::unique_ptr<QTcpSocket> peer;
};

// One scenario: drive performs it on the running fixture, and told is the entire record expected
// afterwards. Since drive is a free function object and not a member, the fixture keeps its
// helpers and members public.
struct PathCase {
    const char* path;
    std::function<void(ChatClientStateTest&)> drive;
    QStringList told;
};

// GoogleTest finds this overload by the argument's type and prints the path's description;
// otherwise a parameter would be printed as raw bytes.
void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << c.path;
}

class ChatClientPathTest : public ChatClientStateTest,
                           public ::testing::WithParamInterface<PathCase> {};

TEST_P(ChatClientPathTest, ToldInOrderAndConsistentAtEachStep)
{
    EXPECT_EQ(client.state(), State::Disconnected);
    GetParam().drive(*this);
    // Whole lists are compared, so a signal too many, one left out and two swapped all fail alike.
    EXPECT_EQ(told.events, GetParam().told);
    EXPECT_TRUE(told.inconsistent.isEmpty()) << told.inconsistent.join(u' ').toStdString();
}

// What a successful open tells. Capitalised entries are states, the last one is the signal, which
// follows the state change.
const QStringList Up{"LookingUp", "Connecting", "Connected", "connected"};

INSTANTIATE_TEST_SUITE_P(
    Paths, ChatClientPathTest,
    ::testing::Values(PathCase{"the host cannot be looked up",
                               [](ChatClientStateTest& test) {
                                   // The top-level domain "invalid" is reserved and does not
                                   // resolve, so the client fails without ever telling Connecting.
                                   test.Open(QStringLiteral("no-such-host.invalid"));
                                   test.WaitForTheEnd();
                               },
                               {"LookingUp", "Failed", "failed"}},
                      PathCase{"the connection is refused",
                               [](ChatClientStateTest& test) {
                                   test.listener.close();
                                   test.Open();
                                   test.WaitForTheEnd();
                               },
                               {"LookingUp", "Connecting", "Failed", "failed"}},
                      PathCase{"the system refuses the attempt at once",
                               [](ChatClientStateTest& test) {
                                   // The broadcast address cannot be the other end of a TCP
                                   // connection, so the attempt fails in the call itself. The
                                   // client skips Connecting and ends in Lost, with a signal of
                                   // its own, where a refusal by the remote host ends in Failed.
                                   test.Open(QStringLiteral("255.255.255.255"));
                                   test.WaitForTheEnd();
                               },
                               {"LookingUp", "Lost", "refusedAtOnce"}},
                      PathCase{"connected, then the server closes",
                               [](ChatClientStateTest& test) {
                                   test.OpenAndLogIn();
                                   // An orderly end of stream gives Lost and closedByServer; the
                                   // reset in the next case gives Failed and failed.
                                   test.peer->disconnectFromHost();
                                   test.WaitForTheEnd();
                               },
                               Up + QStringList{"Lost", "closedByServer"}},
                      PathCase{"connected, then the connection is reset",
                               [](ChatClientStateTest& test) {
                                   test.OpenAndLogIn();
                                   test.ResetPeer();
                                   test.WaitForTheEnd();
                               },
                               Up + QStringList{"Failed", "failed"}},
                      PathCase{"connected, then closed by the user",
                               [](ChatClientStateTest& test) {
                                   test.OpenAndLogIn();
                                   test.client.close();
                                   test.Settle();
                                   // The second close comes after the connection has wound down
                                   // and must add nothing: Disconnected is expected once.
                                   test.client.close();
                               },
                               Up + QStringList{"Disconnected"}},
                      PathCase{"closed by the user while looking up",
                               [](ChatClientStateTest& test) {
                                   test.Open();
                                   test.client.close();
                                   // The lookup may still be running when the user closes.
                                   // Settling lets it finish, and its result must not carry the
                                   // client on to Connecting.
                                   test.Settle();
                               },
                               {"LookingUp", "Disconnected"}},
                      PathCase{"closed by the user while connecting",
                               [](ChatClientStateTest& test) {
                                   // Here close() is called from inside the client's own
                                   // stateChanged signal, so the client is still in the midst of
                                   // its step to Connecting when it is told to stop. It must not
                                   // go on with that step afterwards.
                                   QObject::connect(&test.client, &ChatClient::stateChanged,
                                                    [&test](State state) {
                                                        if (state == State::Connecting)
                                                            test.client.close();
                                                    });
                                   test.Open();
                                   // The state may pass through Connecting and reach Disconnected
                                   // within one signal, so the wait is for leaving LookingUp and
                                   // not for a particular state.
                                   ASSERT_TRUE(WaitUntil([&test] {
                                       return test.client.state() != State::LookingUp;
                                   }));
                                   test.Settle();
                               },
                               {"LookingUp", "Connecting", "Disconnected"}},
                      PathCase{"opened again after the server closed",
                               [](ChatClientStateTest& test) {
                                   test.OpenAndLogIn();
                                   test.peer->disconnectFromHost();
                                   test.WaitForTheEnd();
                                   // The same client object is used again, and its record must
                                   // repeat the full opening with nothing left over from the first
                                   // connection.
                                   test.OpenAndLogIn();
                               },
                               Up + QStringList{"Lost", "closedByServer"} + Up},
                      PathCase{"a user who never opened closes",
                               [](ChatClientStateTest& test) { test.client.close(); },
                               {}}));

// Reconnecting switched on, with waits short enough for a test.
class ReconnectTest : public ChatClientStateTest {
public:
    // GoogleTest calls only the most derived SetUp(), so the base's, which starts the listener,
    // has to be called by hand.
    void SetUp() override
    {
        ChatClientStateTest::SetUp();
        // The first wait is 20 ms and the longest 80 ms; doubling in between gives 20, 40, 80, 80.
        client.setReconnectSchedule({std::chrono::milliseconds(20), std::chrono::milliseconds(80)});
        client.setReconnecting(true);
    }
    void WaitReconnecting()
    {
        ASSERT_TRUE(WaitUntil([this] { return client.state() == State::Reconnecting; }));
    }
    // The server goes away for good: every attempt is refused.
    void StopListening()
    {
        // The port is kept so that ListenAgain() can come back where the client is still trying.
        // Closing the listener ends no connection already taken, so the peer stays usable.
        port = listener.serverPort();
        listener.close();
    }
    void ListenAgain() { ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, port)); }
    // A login again is answered with the member list; before it no line may go out, lest
    // it join the login in one read.
    void TakeLoginAndAnswer()
    {
        TakeLogin();
        // The server has the login but has not answered, so the client must still count as
        // Reconnecting and drop the line. The member list written next is what makes it Connected.
        client.sendChat(QStringLiteral("too soon"));
        EXPECT_EQ(client.state(), State::Reconnecting);
        peer->write("IN taro,");
        ASSERT_TRUE(WaitUntil([this] { return client.isConnected(); }));
        // Nothing has arrived by the time the client is connected: the early line was neither sent
        // nor kept back for this moment.
        EXPECT_EQ(peer->readAll(), QByteArray());
    }
    quint16 port = 0;
};

struct ReconnectCase {
    const char* path;
    std::function<void(ReconnectTest&)> drive;
    QStringList told;
};

void PrintTo(const ReconnectCase& c, std::ostream* out)
{
    *out << c.path;
}

class ReconnectPathTest : public ReconnectTest,
                          public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(ReconnectPathTest, ToldInOrderAndConsistentAtEachStep)
{
    GetParam().drive(*this);
    EXPECT_EQ(told.events, GetParam().told);
    EXPECT_TRUE(told.inconsistent.isEmpty()) << told.inconsistent.join(u' ').toStdString();
}

// What a successful return tells. The attempt's own lookup and connecting are not told as states:
// the client stays in Reconnecting until the login is answered.
const QStringList Again{"Reconnecting", "attempt 1", "Connected", "connected"};

INSTANTIATE_TEST_SUITE_P(
    Paths, ReconnectPathTest,
    ::testing::Values(
        ReconnectCase{"the server closes, and takes the login again",
                      [](ReconnectTest& test) {
                          test.OpenAndLogIn();
                          test.peer->disconnectFromHost();
                          test.TakeLoginAndAnswer();
                      },
                      Up + Again},
        ReconnectCase{"the connection is reset, and the server takes the login again",
                      [](ReconnectTest& test) {
                          test.OpenAndLogIn();
                          // With reconnecting on, a reset gives the same record as an orderly
                          // close; neither Failed nor Lost appears in between.
                          test.ResetPeer();
                          test.TakeLoginAndAnswer();
                      },
                      Up + Again},
        ReconnectCase{"the server is away for two attempts, then back",
                      [](ReconnectTest& test) {
                          test.OpenAndLogIn();
                          // The listener must be gone before the peer disconnects, or the first
                          // attempt could succeed.
                          test.StopListening();
                          QObject::connect(&test.client, &ChatClient::reconnectScheduled,
                                           [&test](int attempt) {
                                               // The signal for attempt 3 comes when its wait is
                                               // scheduled, after attempts 1 and 2 have been
                                               // refused. Listening again at that point lets the
                                               // third attempt be the one that gets through.
                                               if (attempt == 3)
                                                   test.ListenAgain();
                                           });
                          test.peer->disconnectFromHost();
                          test.TakeLoginAndAnswer();
                      },
                      Up + QStringList{"Reconnecting", "attempt 1", "attempt 2", "attempt 3",
                                       "Connected", "connected"}},
        ReconnectCase{"the user closes between attempts",
                      [](ReconnectTest& test) {
                          test.OpenAndLogIn();
                          test.StopListening();
                          test.peer->disconnectFromHost();
                          test.WaitReconnecting();
                          // Closing has to cancel the pending wait too, so no further attempt may
                          // follow Disconnected.
                          test.client.close();
                          test.Settle();
                      },
                      Up + QStringList{"Reconnecting", "attempt 1", "Disconnected"}},
        ReconnectCase{"switched off between attempts after a close",
                      [](ReconnectTest& test) {
                          test.OpenAndLogIn();
                          test.StopListening();
                          test.peer->disconnectFromHost();
                          test.WaitReconnecting();
                          // Giving up while waiting ends the client as if it had not been
                          // reconnecting: the orderly close is now told as Lost and
                          // closedByServer. After a reset, as in the next case, it is Failed and
                          // failed, so the cause of the loss has to be remembered during the
                          // waits.
                          test.client.setReconnecting(false);
                      },
                      Up + QStringList{"Reconnecting", "attempt 1", "Lost", "closedByServer"}},
        ReconnectCase{"switched off between attempts after a reset",
                      [](ReconnectTest& test) {
                          test.OpenAndLogIn();
                          test.StopListening();
                          test.ResetPeer();
                          test.WaitReconnecting();
                          test.client.setReconnecting(false);
                      },
                      Up + QStringList{"Reconnecting", "attempt 1", "Failed", "failed"}},
        ReconnectCase{"the first connection fails as always",
                      [](ReconnectTest& test) {
                          // Only a connection that was once up is tried again; a first attempt
                          // that is refused ends in Failed although reconnecting is on.
                          test.StopListening();
                          test.Open();
                          test.WaitForTheEnd();
                      },
                      {"LookingUp", "Connecting", "Failed", "failed"}}));

// The waits go on where they were while logins are not answered, and start again from the
// first once the server has answered one.
TEST_F(ReconnectTest, AnAnsweredLoginStartsTheWaitsAgain)
{
    QList<std::chrono::milliseconds> waits;
    QObject::connect(&client, &ChatClient::reconnectScheduled,
                     [&](int, std::chrono::milliseconds wait) { waits.append(wait); });
    OpenAndLogIn();
    peer->disconnectFromHost();
    // The first loss scheduled 20 ms. This login is taken but left unanswered, so losing it again
    // goes on to 40 ms.
    TakeLogin();
    peer->disconnectFromHost();
    // The answer puts the schedule back to its start, so the next loss waits 20 ms again. Taking
    // one more login afterwards makes sure that third wait has been recorded.
    TakeLoginAndAnswer();
    peer->disconnectFromHost();
    TakeLogin();
    using std::chrono::milliseconds;
    EXPECT_EQ(waits, (QList<milliseconds>{milliseconds(20), milliseconds(40), milliseconds(20)}));
}

TEST(ReconnectSchedule, DoublesTheWaitUpToTheLongest)
{
    using std::chrono::milliseconds;
    const ReconnectSchedule schedule;
    // The wait is 1000 ms doubled for each attempt after the first: attempt 5 gives 16000, and
    // attempt 6 would give 32000 but is held at 30000. Attempt 1000000 makes sure the doubling
    // cannot overflow on the way to that limit.
    const std::pair<int, milliseconds> waits[] = {
        {1, milliseconds(1000)},  {2, milliseconds(2000)},  {3, milliseconds(4000)},
        {5, milliseconds(16000)}, {6, milliseconds(30000)}, {1000000, milliseconds(30000)},
    };
    for (const auto& [attempt, wait] : waits)
        EXPECT_EQ(schedule.before(attempt), wait) << attempt;
}

// Lines typed while looking up or connecting never reach the server; the login is the
// first thing it hears.
TEST_F(ChatClientStateTest, LinesBeforeConnectedAreDropped)
{
    // Sends one line from within every state change, so the earliest moment at which a line is
    // accepted is tested: LookingUp and Connecting drop theirs, Connected does not.
    QObject::connect(&client, &ChatClient::stateChanged, [this](State state) {
        client.sendChat(QStringLiteral("while ") + Name(state));
    });
    Open();
    client.sendChat(QStringLiteral("at once"));
    ASSERT_TRUE(WaitUntil([this] { return listener.hasPendingConnections(); }));
    peer.reset(listener.nextPendingConnection());
    // Nothing separates the two messages in the byte stream. Their order shows that the login has
    // been written before the client tells anyone it is Connected.
    const QByteArray expected = "CONNECT taroMSG while Connected";
    QByteArray heard;
    ASSERT_TRUE(WaitUntil([&] {
        heard += peer->readAll();
        // The bytes may come in several reads, so they are gathered first. Stopping at the
        // expected length or beyond lets surplus bytes reach the comparison and fail there.
        return heard.size() >= expected.size();
    })) << heard.toStdString();
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(told.events, Up);
}

} // namespace
