#include "ChatClient.h"
#include "Printers.h"
#include "Waits.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/socket.h>

namespace {

using State = ChatClient::State;

QString Name(State state)
{
    return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state)));
}

// Everything a client tells, in order: its states by name and its other signals in lower
// case. Each state is checked against what the client says of itself as it is told.
struct Told {
    explicit Told(ChatClient& client)
    {
        QObject::connect(&client, &ChatClient::stateChanged, [this, &client](State state) {
            events.append(Name(state));
            if (client.state() != state || client.isConnected() != (state == State::Connected))
                inconsistent.append(Name(state));
        });
        QObject::connect(&client, &ChatClient::connected, [this] { events.append("connected"); });
        QObject::connect(&client, &ChatClient::closedByServer,
                         [this] { events.append("closedByServer"); });
        QObject::connect(&client, &ChatClient::failed, [this] { events.append("failed"); });
        QObject::connect(&client, &ChatClient::refusedAtOnce,
                         [this] { events.append("refusedAtOnce"); });
    }
    QStringList events;
    QStringList inconsistent;
};

bool HasEnded(const ChatClient& client)
{
    return client.state() == State::Lost || client.state() == State::Failed;
}

// A client and a scripted server it may connect to.
class ChatClientStateTest : public ::testing::Test {
public:
    void SetUp() override { ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0)); }

    void Open(const QString& host = QStringLiteral("127.0.0.1"))
    {
        client.open(host, QStringLiteral("taro"), listener.serverPort());
    }
    // Opens, takes the connection and its login.
    void OpenAndLogIn()
    {
        Open();
        ASSERT_TRUE(WaitUntil([this] { return listener.hasPendingConnections(); }));
        peer.reset(listener.nextPendingConnection());
        ASSERT_TRUE(WaitUntil([this] { return peer->bytesAvailable() > 0; }));
        EXPECT_EQ(peer->readAll(), QByteArray("CONNECT taro"));
        ASSERT_TRUE(WaitUntil([this] { return client.isConnected(); }));
    }
    void WaitForTheEnd()
    {
        ASSERT_TRUE(WaitUntil([this] { return HasEnded(client); }, 30000));
    }
    // What the lookup and the peer still had to deliver has been handled.
    void Settle()
    {
        QThreadPool::globalInstance()->waitForDone();
        if (peer) {
            ASSERT_TRUE(WaitUntil([this] { return peer->state() != QTcpSocket::ConnectedState; }));
        }
        QCoreApplication::processEvents();
    }

    QTcpServer listener;
    ChatClient client;
    Told told{client};
    std::unique_ptr<QTcpSocket> peer;
};

struct PathCase {
    const char* path;
    std::function<void(ChatClientStateTest&)> drive;
    QStringList told;
};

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
    EXPECT_EQ(told.events, GetParam().told);
    EXPECT_TRUE(told.inconsistent.isEmpty()) << told.inconsistent.join(u' ').toStdString();
}

const QStringList Up{"LookingUp", "Connecting", "Connected", "connected"};

INSTANTIATE_TEST_SUITE_P(
    Paths, ChatClientPathTest,
    ::testing::Values(PathCase{"the host cannot be looked up",
                               [](ChatClientStateTest& test) {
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
                                   test.Open(QStringLiteral("255.255.255.255"));
                                   test.WaitForTheEnd();
                               },
                               {"LookingUp", "Lost", "refusedAtOnce"}},
                      PathCase{"connected, then the server closes",
                               [](ChatClientStateTest& test) {
                                   test.OpenAndLogIn();
                                   test.peer->disconnectFromHost();
                                   test.WaitForTheEnd();
                               },
                               Up + QStringList{"Lost", "closedByServer"}},
                      PathCase{"connected, then the connection is reset",
                               [](ChatClientStateTest& test) {
                                   test.OpenAndLogIn();
                                   const linger abortive{1, 0};
                                   ::setsockopt(int(test.peer->socketDescriptor()), SOL_SOCKET,
                                                SO_LINGER, &abortive, sizeof abortive);
                                   test.peer->abort();
                                   test.WaitForTheEnd();
                               },
                               Up + QStringList{"Failed", "failed"}},
                      PathCase{"connected, then closed by the user",
                               [](ChatClientStateTest& test) {
                                   test.OpenAndLogIn();
                                   test.client.close();
                                   test.Settle();
                                   test.client.close();
                               },
                               Up + QStringList{"Disconnected"}},
                      PathCase{"closed by the user while looking up",
                               [](ChatClientStateTest& test) {
                                   test.Open();
                                   test.client.close();
                                   test.Settle();
                               },
                               {"LookingUp", "Disconnected"}},
                      PathCase{"closed by the user while connecting",
                               [](ChatClientStateTest& test) {
                                   QObject::connect(&test.client, &ChatClient::stateChanged,
                                                    [&test](State state) {
                                                        if (state == State::Connecting)
                                                            test.client.close();
                                                    });
                                   test.Open();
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
                                   test.OpenAndLogIn();
                               },
                               Up + QStringList{"Lost", "closedByServer"} + Up},
                      PathCase{"a user who never opened closes",
                               [](ChatClientStateTest& test) { test.client.close(); },
                               {}}));

// Lines typed while looking up or connecting never reach the server; the login is the
// first thing it hears.
TEST_F(ChatClientStateTest, LinesBeforeConnectedAreDropped)
{
    QObject::connect(&client, &ChatClient::stateChanged, [this](State state) {
        client.sendChat(QStringLiteral("while ") + Name(state));
    });
    Open();
    client.sendChat(QStringLiteral("at once"));
    ASSERT_TRUE(WaitUntil([this] { return listener.hasPendingConnections(); }));
    peer.reset(listener.nextPendingConnection());
    const QByteArray expected = "CONNECT taroMSG while Connected";
    QByteArray heard;
    ASSERT_TRUE(WaitUntil([&] {
        heard += peer->readAll();
        return heard.size() >= expected.size();
    })) << heard.toStdString();
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(told.events, Up);
}

} // namespace
