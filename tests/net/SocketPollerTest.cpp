#include "SocketPoller.h"
#include "Waits.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected pair of local sockets: the poller watches mine, the test plays the peer.
class SocketPair {
public:
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds); }
    ~SocketPair()
    {
        for (int fd : m_fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    int mine() const { return m_fds[0]; }
    void peerWrites() { [[maybe_unused]] const ssize_t sent = ::send(m_fds[1], "x", 1, 0); }
    void peerCloses()
    {
        ::close(m_fds[1]);
        m_fds[1] = -1;
    }

private:
    int m_fds[2] = {-1, -1};
};

// Lets the event loop run a few passes; a handler that should not run would run in them.
void RunPasses()
{
    for (int pass = 0; pass < 20; ++pass)
        QCoreApplication::processEvents();
}

// How often the event loop woke in the given time; an idle loop sleeps through it.
int WakeupsIn(int ms)
{
    int wakeups = 0;
    const QMetaObject::Connection counting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wakeups; });
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(counting);
    return wakeups;
}

TEST(SocketPoller, ASideRunsItsHandlerOnlyWhileItIsOnAndTheSocketReady)
{
    SocketPoller poller;
    ASSERT_TRUE(poller.isValid());
    SocketPair pair;
    int reads = 0;
    int writes = 0;
    const quint64 watch = poller.watch(
        pair.mine(), [&] { ++reads; }, [&] { ++writes; });
    pair.peerWrites();
    RunPasses();
    EXPECT_EQ(reads + writes, 0) << "both sides start off";

    poller.setReading(watch, true);
    EXPECT_TRUE(WaitUntil([&] { return reads > 0; }));
    EXPECT_EQ(writes, 0);
    const int readsWhileOn = reads;
    RunPasses();
    EXPECT_GT(reads, readsWhileOn) << "level-triggered: it runs again while the byte waits";

    poller.setReading(watch, false);
    poller.setWriting(watch, true);
    reads = 0;
    EXPECT_TRUE(WaitUntil([&] { return writes > 0; }));
    EXPECT_EQ(reads, 0);
    poller.unwatch(watch);
}

// epoll tells of a hang-up even when nothing is asked for; a socket with both sides off
// must not wake anyone for it.
TEST(SocketPoller, AHangUpOnASocketWithBothSidesOffWakesNobody)
{
    SocketPoller poller;
    SocketPair pair;
    int calls = 0;
    const quint64 watch = poller.watch(
        pair.mine(), [&] { ++calls; }, [&] { ++calls; });
    poller.setReading(watch, true);
    poller.setReading(watch, false);
    pair.peerCloses();
    EXPECT_LT(WakeupsIn(50), 20) << "the loop spins on the hang-up";
    EXPECT_EQ(calls, 0);

    poller.setReading(watch, true);
    EXPECT_TRUE(WaitUntil([&] { return calls > 0; })) << "reading on again, the hang-up is read";
    poller.unwatch(watch);
}

// One pass may hold events of several sockets; a handler that removes another watch (a
// connection that closes another) keeps that one's handler from running.
TEST(SocketPoller, AWatchRemovedByAnotherHandlerInTheSamePassIsSkipped)
{
    SocketPoller poller;
    SocketPair first;
    SocketPair second;
    int firstCalls = 0;
    int secondCalls = 0;
    quint64 firstWatch = 0;
    quint64 secondWatch = 0;
    firstWatch = poller.watch(first.mine(),
                              [&] {
                                  ++firstCalls;
                                  poller.unwatch(secondWatch);
                                  poller.unwatch(firstWatch);
                              },
                              {});
    secondWatch = poller.watch(second.mine(),
                               [&] {
                                   ++secondCalls;
                                   poller.unwatch(firstWatch);
                                   poller.unwatch(secondWatch);
                               },
                               {});
    poller.setReading(firstWatch, true);
    poller.setReading(secondWatch, true);
    first.peerWrites();
    second.peerWrites();
    EXPECT_TRUE(WaitUntil([&] { return firstCalls + secondCalls > 0; }));
    RunPasses();
    EXPECT_EQ(firstCalls + secondCalls, 1) << "whichever came first removed the other";
}

} // namespace
