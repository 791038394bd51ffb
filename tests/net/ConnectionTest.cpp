#include "Connection.h"
#include "Printers.h"
#include "SegmentingRelay.h"
#include "Waits.h"
#include "WirePeer.h"

#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listener on a free loopback port, for one connection taken by hand.
class Listener {
public:
    Listener()
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_fd, 4);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_fd); }

    quint16 port() const { return m_port; }
    int take()
    {
        int accepted = -1;
        PollUntil([&] {
            accepted = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            return accepted >= 0;
        });
        return accepted;
    }

private:
    int m_fd;
    quint16 m_port = 0;
};

// A long line that comes in LAN-sized segments is one message even when its reader holds the
// input halfway through it for longer than the wait for a further segment: the rest is in the
// socket, not lost, so the part already read must not go on as a message of its own.
TEST(Connection, AMessageHeldHalfwayIsStillOneMessage)
{
    Listener listener;
    // 20 ms between segments: the line takes most of a second to arrive, each gap within the
    // wait for a further segment.
    SegmentingRelay relay(listener.port(), std::chrono::milliseconds(20));
    WirePeer sender(relay.port());
    ASSERT_TRUE(sender.isConnected());
    const int fd = listener.take();
    ASSERT_GE(fd, 0);
    Connection connection(fd, 1024 * 1024);
    connection.setBoundedReads(true);
    QList<QByteArray> messages;
    QObject::connect(&connection, &Connection::received, [&](Connection*, QByteArrayView bytes) {
        messages.append(bytes.toByteArray());
    });

    const QByteArray line = "MSG " + QByteArray(40000, 'l');
    sender.send(line);
    QTest::qWait(200); // several segments in, the message is being gathered
    connection.setInputHeld(true);
    QTest::qWait(400); // far past the wait for a further segment
    EXPECT_TRUE(messages.isEmpty()) << "a held message went on in part";
    connection.setInputHeld(false);
    ASSERT_TRUE(WaitUntil([&] { return !messages.isEmpty(); }, 5000));
    QTest::qWait(100);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.front(), line);
}

// A line sent right after a long one waits for the silence its reader may need; closing the
// connection then, as a user who quits at once does, still delivers it.
TEST(Connection, ALineWaitingForASilenceLeavesOnClose)
{
    Listener listener;
    WirePeer reader(listener.port());
    ASSERT_TRUE(reader.isConnected());
    const int fd = listener.take();
    ASSERT_GE(fd, 0);
    auto connection = std::make_unique<Connection>(fd, 1024 * 1024);
    const QByteArray longLine = "MSG " + QByteArray(1000, 'l');
    ASSERT_EQ(connection->send(longLine), Connection::SendResult::Sent);
    ASSERT_EQ(connection->send("MSG next"), Connection::SendResult::Sent);
    EXPECT_GT(connection->pendingBytes(), 0) << "the next line waits behind the long one";
    connection->close();
    EXPECT_TRUE(reader.waitFor(longLine + "MSG next"));
}

// Another holder of the descriptor (the next server process) goes on where this one let go:
// output behind a gate and the start of a message whose rest is still coming are carried.
TEST(Connection, ReleasedAndResumedItLosesNeitherOutputNorAMessageHalfIn)
{
    Listener listener;
    SegmentingRelay relay(listener.port(), std::chrono::milliseconds(20));
    WirePeer peer(relay.port());
    ASSERT_TRUE(peer.isConnected());
    const int fd = listener.take();
    ASSERT_GE(fd, 0);
    auto first = std::make_unique<Connection>(fd, 1024 * 1024);
    first->setBoundedReads(true);
    QList<QByteArray> messages;
    const auto keep = [&](Connection*, QByteArrayView bytes) {
        messages.append(bytes.toByteArray());
    };
    QObject::connect(first.get(), &Connection::received, keep);
    const QByteArray line = "MSG " + QByteArray(40000, 'l');
    peer.send(line);
    QTest::qWait(200); // several segments in, the message is being gathered
    const QByteArray longLine = "SEND " + QByteArray(1000, 'l');
    ASSERT_EQ(first->send(longLine), Connection::SendResult::Sent);
    ASSERT_EQ(first->send("SEND next"), Connection::SendResult::Sent);
    ASSERT_GT(first->pendingBytes(), 0);

    Connection::Carried carried;
    const int same = first->release(&carried);
    first.reset();
    ASSERT_EQ(same, fd);
    EXPECT_EQ(carried.pendingOutput, "SEND next");
    EXPECT_FALSE(carried.partialInput.isEmpty());
    EXPECT_TRUE(messages.isEmpty());
    Connection second(same, 1024 * 1024);
    second.setBoundedReads(true);
    QObject::connect(&second, &Connection::received, keep);
    second.resume(carried);
    EXPECT_TRUE(peer.waitFor(longLine + "SEND next"));
    ASSERT_TRUE(WaitUntil([&] { return !messages.isEmpty(); }, 5000));
    EXPECT_EQ(messages, QList<QByteArray>{line});
}

// The probes find a peer that vanished; switched off, the socket is as the system made it.
TEST(Connection, KeepAliveProbesCanBeSwitchedOnAndOff)
{
    Listener listener;
    WirePeer peer(listener.port());
    const int fd = listener.take();
    ASSERT_GE(fd, 0);
    Connection connection(fd, 1024);
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        ::getsockopt(fd, level, name, &value, &size);
        return value;
    };
    connection.setKeepAlive(SocketOptions::KeepAlive{7, 3, 2});
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 7);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 3);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 2);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 13000);
    connection.setKeepAlive(std::nullopt);
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
}

} // namespace
