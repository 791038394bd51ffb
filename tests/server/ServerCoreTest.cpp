/*
 * Drives a ServerCore within the test process over loopback sockets and checks the bytes its peers
 * receive, its log, its error reports and its member list. A test usually acts through one peer
 * and waits for the effect at another before it goes on, which puts steps on separate sockets in
 * order. Peers are cleared before exact comparisons, so that earlier notices do not count. The
 * flow control tests either fill a reader that does not read or shrink a budget until the core
 * pauses a connection.
 */
#include "Cp932.h"
#include "RawPeer.h"
#include "ServerFixture.h"
#include "TimeStamp.h"

#include "Sockets.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <cerrno>

namespace {

const QString LoggedIn = QStringLiteral("さんがログインしました。");
const QString LoggedOut = QStringLiteral("さんがログアウトしました。");

using ServerCoreTest = ServerFixture;

TEST_F(ServerCoreTest, StartLogsOneLineWithTimeStamp)
{
    // The core is already running when the test begins. Its clock is FixedTime, so stamps can be
    // compared exactly.
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].event, QStringLiteral("コネクション開始"));
    EXPECT_EQ(log[0].timeStamp, TimeStamp::format(FixedTime()));
}

TEST_F(ServerCoreTest, LoginTellsEveryLoggedInConnectionWhoIsPresent)
{
    auto watcher = Join("watcher");
    auto taro = Join("taro");
    // The newcomer is in the list it receives, so it is told of its own login by the same notice
    // as the others.
    EXPECT_EQ(taro->received(), QByteArray("IN watcher,taro,"));
    EXPECT_TRUE(watcher->waitFor("IN watcher,taro,"));
    EXPECT_EQ(log.back().event, QStringLiteral("taro") + LoggedIn);
    EXPECT_EQ(log.back().timeStamp, TimeStamp::format(FixedTime()));
    EXPECT_EQ(members, (QStringList{QStringLiteral("watcher"), QStringLiteral("taro")}));
}

// Everything the core sends a connection goes out in order, so bytes sent to it before its
// login would come before its own IN.
TEST_F(ServerCoreTest, AConnectionThatHasNotLoggedInHearsNothingUntilItLogsIn)
{
    // Connected before the others, so it comes first in the list once it logs in, although it is
    // the last to do so.
    auto silent = Connect();
    auto taro = Join("taro");
    auto hanako = Join("hanako");
    taro->send("MSG hello");
    ASSERT_TRUE(hanako->waitFor("SEND taro: hello"));
    hanako->close();
    ASSERT_TRUE(taro->waitFor("OUT taro,"));
    silent->send("MSG from nobody");
    // Chat from a connection without a login is relayed with an empty name.
    ASSERT_TRUE(taro->waitFor("SEND : from nobody"));

    silent->send("CONNECT late");
    ASSERT_TRUE(silent->waitFor("IN late,taro,"));
    // The whole of what it received is compared: a chat line or list sent to it earlier would
    // stand before this IN.
    EXPECT_EQ(silent->received(), QByteArray("IN late,taro,"));
    taro->send("MSG welcome");
    EXPECT_TRUE(silent->waitFor("IN late,taro,SEND taro: welcome"));
}

TEST_F(ServerCoreTest, ANameLongerThan255BytesIsCutOnACharacterBoundary)
{
    const QByteArray kanji = Sjis(QStringLiteral("日"));
    // A kanji takes two bytes, so the name has 1 + 200 * 2 = 401 bytes and is cut to 1 + 127 * 2 =
    // 255.
    const QByteArray name = "a" + kanji.repeated(200);
    const QByteArray cut = "a" + kanji.repeated(127);
    ASSERT_EQ(cut.size(), 255);
    auto taro = Join("taro");
    auto careless = Connect();
    careless->send("CONNECT " + name);
    ASSERT_TRUE(careless->waitFor("IN taro," + cut + ","));
    EXPECT_EQ(careless->received(), "IN taro," + cut + ",");
    EXPECT_EQ(log.back().event, Cp932::toUnicode(cut) + LoggedIn);

    // Chat and logout must use the cut name too, not just the login.
    careless->send("MSG hi");
    EXPECT_TRUE(taro->waitFor("SEND " + cut + ": hi"));
    careless->close();
    EXPECT_TRUE(taro->waitFor("OUT taro,"));
    EXPECT_EQ(log.back().event, Cp932::toUnicode(cut) + LoggedOut);
}

TEST_F(ServerCoreTest, ChatReachesEveryConnectionIncludingTheSenderUnchanged)
{
    auto taro = Join(Sjis(QStringLiteral("太郎")));
    auto hanako = Join(Sjis(QStringLiteral("花子")));
    auto watcher = Join("watcher");
    // Drops the notices of the logins, so that the exact comparison below sees the chat alone.
    taro->clearReceived();
    hanako->clearReceived();
    watcher->clearReceived();

    // The text holds the colon, comma and space that the protocol itself uses, and characters such
    // as 表 and ソ, whose second byte in CP932 is a backslash. None of them may be split or escaped.
    const QByteArray text = Sjis(QStringLiteral("こんにちは: 表示, ソ～＼ a b"));
    taro->send("MSG " + text);
    const QByteArray expected = "SEND " + Sjis(QStringLiteral("太郎")) + ": " + text;
    for (WirePeer* peer : {taro.get(), hanako.get(), watcher.get()}) {
        ASSERT_TRUE(peer->waitFor(expected));
        EXPECT_EQ(peer->received(), expected);
    }
    EXPECT_EQ(log.back().event, QStringLiteral("watcher") + LoggedIn) << "chat is not logged";
}

TEST_F(ServerCoreTest, InvalidCp932IsRelayedAsReceivedAndShownReplaced)
{
    // 0x81 begins a double-byte character, but '!' cannot complete one. The log shows a
    // replacement character and keeps the '!', while the relayed bytes stay as they came.
    auto peer = Join("a\x81!");
    EXPECT_EQ(log.back().event, QStringLiteral("a\uFFFD!") + LoggedIn);
    peer->send("MSG \xFF\xFE");
    EXPECT_TRUE(peer->waitFor("SEND a\x81!: \xFF\xFE"));
}

TEST_F(ServerCoreTest, CloseLogsLogoutAndSendsTheRemainingList)
{
    auto taro = Join("taro");
    auto hanako = Join("hanako");
    taro->clearReceived();
    hanako->close();
    ASSERT_TRUE(taro->waitFor("OUT taro,"));
    EXPECT_EQ(taro->received(), QByteArray("OUT taro,"));
    EXPECT_EQ(log.back().event, QStringLiteral("hanako") + LoggedOut);
    EXPECT_EQ(members, QStringList{QStringLiteral("taro")});
    EXPECT_TRUE(errors.isEmpty()) << "an orderly close is no error";
    // The slot is freed as well, which leaves only taro.
    EXPECT_TRUE(WaitConnections(1));
}

TEST_F(ServerCoreTest, TheClosingConnectionIsSentItsOwnOutNotice)
{
    auto taro = Join("taro");
    auto leaving = JoinRaw("leaving", *taro, "taro,leaving,");
    // Only the sending side is closed. The peer can still receive, which is how it sees the notice
    // that its own leaving causes.
    leaving->shutdownWrite();
    ASSERT_TRUE(taro->waitFor("OUT taro,"));
    EXPECT_TRUE(PollUntil([&] {
        leaving->poll();
        return leaving->received().endsWith("OUT taro,");
    }));
    // Polling goes on until it reports the end of the connection, so the notice is known to come
    // before the close.
    EXPECT_TRUE(PollUntil([&] { return !leaving->poll(); })) << "then it is closed";
}

TEST_F(ServerCoreTest, ConnectionsAcceptedBeforeAnyLoginAreAllListedInAcceptOrder)
{
    auto first = Connect();
    auto second = Connect();
    // The second connection logs in first. The first one is missing from this list until its own
    // login, and then stands ahead of it.
    second->send("CONNECT second");
    ASSERT_TRUE(second->waitFor("IN second,"));
    first->send("CONNECT first");
    ASSERT_TRUE(second->waitFor("IN first,second,"));

    // Another CONNECT on the same connection renames it in its place, and the log shows it as a
    // login.
    first->send("CONNECT renamed");
    ASSERT_TRUE(second->waitFor("IN renamed,second,"));
    EXPECT_EQ(log.back().event, QStringLiteral("renamed") + LoggedIn);

    first->send("MSG hi");
    EXPECT_TRUE(second->waitFor("SEND renamed: hi"));
}

TEST_F(ServerCoreTest, NewConnectionNeverInheritsAClosedConnectionsName)
{
    auto watcher = Join("watcher");
    for (int round = 0; round < 3; ++round) {
        auto old = Join("old");
        old->close();
        ASSERT_TRUE(watcher->waitFor("OUT watcher,"));
        // The old connection must be gone before the next one connects; otherwise the new one
        // could not take over its slot, which is the case under test.
        ASSERT_TRUE(WaitConnections(1));
        watcher->clearReceived();

        auto fresh = Connect();
        fresh->send("MSG hi");
        ASSERT_TRUE(watcher->waitFor("SEND : hi"));
        fresh->close();
        ASSERT_TRUE(WaitConnections(1));
        // Exact, so an OUT for the nameless connection or a line under the old name would fail
        // here.
        EXPECT_EQ(watcher->received(), QByteArray("SEND : hi")) << "no OUT for one not logged in";
        watcher->clearReceived();
    }
    EXPECT_GE(Count(LoggedOut), 1);
}

TEST_F(ServerCoreTest, RefusesTheHundredAndFirstOpenConnectionAndKeepsAccepting)
{
    // None of these logs in: the limit counts open connections, not members.
    std::vector<std::unique_ptr<WirePeer>> peers;
    for (int i = 0; i < UserTable::Size; ++i)
        peers.push_back(Connect());

    // The connection is accepted by the system and then closed by the core, so the peer sees an
    // end and not a failure to connect.
    WirePeer refused(port);
    EXPECT_TRUE(refused.waitClosed());
    EXPECT_TRUE(WaitLogged(QStringLiteral("接続数が上限(100)に達したため、接続を拒否しました。")));
    EXPECT_EQ(core.connectionCount(), UserTable::Size);

    // Closed connections give their slots back, while the list keeps accept order.
    peers[0]->send("CONNECT zero");
    peers[1]->send("CONNECT one");
    peers[2]->send("CONNECT two");
    // The three logins travel on separate sockets and may be handled in any order. The full list
    // is the same in each case, because it follows the order of accepting.
    ASSERT_TRUE(peers[2]->waitFor("IN zero,one,two,"));
    peers[1]->close();
    ASSERT_TRUE(peers[0]->waitFor("OUT zero,two,"));
    // Waits for the slot to be free, or the next connection might be refused.
    ASSERT_TRUE(WaitConnections(UserTable::Size - 1));
    auto late = Connect();
    late->send("CONNECT late");
    EXPECT_TRUE(late->waitFor("IN zero,two,late,"));
}

TEST_F(ServerCoreTest, StuckReaderIsDroppedWhileTheOthersKeepChatting)
{
    auto taro = Join("taro");
    // This peer reads only when it is polled, and the test never does that, so what it is sent
    // piles up.
    auto stuck = JoinRaw("stuck", *taro, "taro,stuck,", 4096);

    const QByteArray filler(16000, 'x');
    bool dropped = false;
    // At most 2,000 lines of 16,000 bytes, about 32 MB, so a core that never drops the reader ends
    // the loop instead of hanging it.
    for (int i = 0; i < 2000 && !dropped; ++i) {
        // The number makes each line distinct, so an earlier echo cannot satisfy the wait.
        const QByteArray token = "#" + QByteArray::number(i) + "#";
        taro->send("MSG " + token + filler);
        ASSERT_TRUE(taro->waitFor("SEND taro: " + token)) << "message " << i;
        // Looked for before the buffer is cleared, since the notice may have come along with the
        // echo.
        dropped = taro->received().contains("OUT taro,");
        taro->clearReceived();
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(Count(QStringLiteral("stuck") + LoggedOut), 1);
    EXPECT_EQ(members, QStringList{QStringLiteral("taro")});
    // Cutting a reader off is the core's own decision and is not reported as a socket error.
    EXPECT_TRUE(errors.isEmpty());

    taro->send("MSG still here");
    EXPECT_TRUE(taro->waitFor("SEND taro: still here"));
}

// Finds the record of a name, or null when nobody has it. The core owns the record, so callers
// look it up again each time and do not keep the pointer across waits.
const ClientRecord* RecordOf(const ServerCore& core, const QByteArray& name)
{
    for (const auto& record : core.users().records()) {
        if (record->name == name)
            return record.get();
    }
    return nullptr;
}

// Chats 16 KB lines until a reader falls behind and the sender is paused for filling it;
// false when its own echo stops coming without that.
bool FillUntilPaused(const ServerCore& core, WirePeer& sender, const QByteArray& name)
{
    const QByteArray filler(16000, 'x');
    // Only a pause for filling a slow reader counts; one for an overdrawn budget does not.
    const auto paused = [&] {
        const ClientRecord* record = RecordOf(core, name);
        return record != nullptr && record->flow.pause == FlowControl::Pause::FillsSlowReader;
    };
    // The bound is 200 lines of 16,000 bytes, about 3.2 MB. If no pause has come by then, the
    // result is false too.
    for (int i = 0; i < 200 && !paused(); ++i) {
        const QByteArray token = "#" + QByteArray::number(i) + "#";
        sender.send("MSG " + token + filler);
        // A paused sender may get no echo of its latest line, so the wait must end on either of
        // the two.
        if (!WaitUntil([&] { return paused() || sender.received().contains(token); }))
            return false;
        sender.clearReceived();
    }
    return paused();
}

// The paster waits for the reader it fills; the typist beside it is read and relayed at once,
// each line a message of its own.
TEST_F(ServerCoreTest, AReaderBehindMakesOnlyTheSenderThatFillsItWait)
{
    auto taro = Join("taro");
    auto hanako = Join("hanako");
    auto slow = JoinRaw("slow", *taro, "taro,hanako,slow,", 4096);
    ASSERT_TRUE(FillUntilPaused(core, *taro, "taro"));

    // Sent while taro is paused, so it stays unread until the slow reader catches up. The checks
    // below rely on that.
    taro->send("MSG while held");
    for (const QByteArray line : {"one", "two", "three"}) {
        hanako->send("MSG " + line);
        ASSERT_TRUE(hanako->waitFor("SEND hanako: " + line + "")) << line.toStdString();
    }
    // Each line has a SEND of its own, in order and with nothing in between.
    EXPECT_TRUE(hanako->received().endsWith("SEND hanako: oneSEND hanako: twoSEND hanako: three"));
    EXPECT_FALSE(hanako->received().contains("while held"));
    EXPECT_EQ(RecordOf(core, "hanako")->flow.pause, FlowControl::Pause::None);
    auto late = Connect();
    late->send("CONNECT late");
    EXPECT_TRUE(late->waitFor("IN taro,hanako,slow,late,")) << "a newcomer is not held";

    // Polling is what makes the slow reader read. As it drains its backlog, the pause of the
    // sender ends.
    ASSERT_TRUE(PollUntil([&] {
        slow->poll();
        return RecordOf(core, "taro")->flow.pause == FlowControl::Pause::None;
    }));
    EXPECT_TRUE(taro->waitFor("SEND taro: while held"));
    // The held line was sent last, so having it at the end shows that the slow reader was kept
    // through the whole backlog.
    EXPECT_TRUE(PollUntil([&] {
        slow->poll();
        return slow->received().endsWith("SEND taro: while held");
    })) << "the slow reader got everything and is still here";
    EXPECT_EQ(Count(QStringLiteral("slow") + LoggedOut), 0);
}

TEST_F(ServerCoreTest, AReaderThatStopsIsCutAfterItsPatienceAndTheSenderGoesOn)
{
    auto taro = Join("taro");
    auto stuck = JoinRaw("stuck", *taro, "taro,stuck,", 4096);
    ASSERT_TRUE(FillUntilPaused(core, *taro, "taro"));
    // Sent while the sender is paused. The stuck reader is never polled, so this line can be read
    // only after that reader has been cut.
    taro->send("MSG past the patience");
    EXPECT_TRUE(taro->waitFor("SEND taro: past the patience")) << "the chat goes on without it";
    EXPECT_EQ(Count(QStringLiteral("stuck") + LoggedOut), 1);
    EXPECT_TRUE(taro->received().contains("OUT taro,"));
    EXPECT_EQ(RecordOf(core, "taro")->flow.pause, FlowControl::Pause::None);
    // Bytes still queued for the cut reader must leave the total as well, or they would go on
    // counting against the others.
    EXPECT_TRUE(WaitUntil([&] { return core.flow().totalPending() == 0; }))
        << "its output left with it";
}

// Nobody hears of it and the log folds it with its like, however often a host does it.
TEST_F(ServerCoreTest, AConnectionThatNeverLoggedInLeavesWithoutAWord)
{
    auto taro = Join("taro");
    taro->clearReceived();
    for (int i = 0; i < 5; ++i) {
        auto anonymous = Connect();
        anonymous->close();
        // Each one is gone before the next connects, so five separate logouts follow one another.
        ASSERT_TRUE(WaitConnections(1)) << i;
    }
    // The first of the five is logged at once and the other four are counted. Their line comes
    // only when the window ends, so it has to be waited for.
    EXPECT_TRUE(WaitUntil([&] {
        return Count(LoggedOut + QStringLiteral("（同じエラー 4 件）")) == 1;
    })) << "folded after the repeat window";
    EXPECT_EQ(Count(LoggedOut), 1);
    EXPECT_EQ(members, QStringList{QStringLiteral("taro")});
    taro->send("MSG alone");
    ASSERT_TRUE(taro->waitFor("SEND taro: alone"));
    EXPECT_EQ(taro->received(), QByteArray("SEND taro: alone")) << "no OUT for it";
}

// A host that logs in and out in a loop pays for the member lists it makes everyone receive:
// past its notice budget its next logins wait, while its members chat on.
TEST_F(ServerCoreTest, AHostThatChurnsLoginsWaitsForItsNoticeBudgetWhileItsMembersChatOn)
{
    ServerLimits limits = core.limits();
    // 1,000 bytes a second with a burst of 4,000, small enough for a few logins to use up.
    limits.notices = {1000, 4000};
    ASSERT_TRUE(core.setLimits(limits));
    auto taro = Join("taro");
    // The long name makes each cycle costly: taro is sent "IN taro," and 201 bytes more, then "OUT
    // taro,", in all 209 + 9 = 218 bytes. The burst lasts for about 18 such cycles, and slightly
    // longer with what is refilled meanwhile.
    const QByteArray longName(200, 'c');
    int logins = 0;
    std::unique_ptr<WirePeer> waiting;
    while (logins < 100) {
        auto churner = Connect();
        // Records are in the order of accepting, so the last one is the connection just made. It
        // is looked at before it sends anything, since a newcomer of a host over its budget is
        // paused from the start.
        if (core.users().records().back()->flow.pause == FlowControl::Pause::HostBudget) {
            waiting = std::move(churner);
            break;
        }
        churner->send("CONNECT " + longName);
        ASSERT_TRUE(churner->waitFor("IN ")) << logins;
        ++logins;
        churner->close();
        ASSERT_TRUE(WaitConnections(1));
    }
    ASSERT_NE(waiting, nullptr) << "a newcomer never waited after " << logins << " logins";
    EXPECT_LE(logins, 20) << "about 220 bytes of lists a cycle against a burst of 4,000";

    taro->clearReceived();
    // Both peers come from the same host, so this shows that the budget holds back newcomers and
    // not members.
    taro->send("MSG still chatting");
    EXPECT_TRUE(taro->waitFor("SEND taro: still chatting")) << "a member of the host chats on";
    // The login lies unread until the budget has refilled; the wait for its list gives it that
    // time.
    waiting->send("CONNECT late");
    EXPECT_TRUE(waiting->waitFor("IN taro,late,")) << "its login is read once the budget refilled";
}

// One timer serves every connection that has not logged in; each is closed at its own time.
TEST_F(ServerCoreTest, ConnectionsThatNeverLogInAreClosedAtTheirTimeout)
{
    ServerLimits limits = core.limits();
    // The first connection is due at about 300 ms and the second, made 150 ms later, at about 450.
    limits.loginTimeout = std::chrono::milliseconds(300);
    ASSERT_TRUE(core.setLimits(limits));
    auto taro = Join("taro");
    QElapsedTimer clock;
    clock.start();
    auto first = Connect();
    QTest::qWait(150);
    auto second = Connect();
    ASSERT_TRUE(first->waitClosed());
    // 270 instead of 300 leaves room for a timer that fires slightly early.
    EXPECT_GE(clock.elapsed(), 270) << "not before its timeout";
    // The two are taro and the second connection. A timer that closed all waiting connections
    // together would leave one.
    EXPECT_EQ(core.connectionCount(), 2) << "the later one waits for its own";
    ASSERT_TRUE(second->waitClosed());
    // A login ends the wait for it, so taro stays although it has been connected the longest.
    EXPECT_TRUE(taro->isConnected());
}

TEST_F(ServerCoreTest, ASenderPaysForWhatItsLinesMakeTheServerSend)
{
    // Each "MSG a" is 5 bytes read, but a SEND of about 260 to every reader.
    ServerLimits limits = core.limits();
    // 1,000 bytes a second with a burst of 2,000. Twenty lines are only 100 bytes read, but each
    // SEND has 5 + 250 + 3 = 258 bytes, so about eight of them use up the burst.
    limits.input = {1000, 2000};
    ASSERT_TRUE(core.setLimits(limits));
    const QByteArray name(250, 'n');
    auto sender = Join(name);
    // Identifies the core's end of this connection when its unread bytes are looked up below.
    const int senderPort = sender->socket().localPort();
    bool paused = false;
    for (int i = 0; i < 20 && !paused; ++i) {
        sender->clearReceived();
        sender->send("MSG a");
        // Loopback has queued the line by now: a core that may read takes it here.
        QCoreApplication::processEvents();
        // Looked at after the core had its chance to read and before the wait below, during which
        // the budget may refill and the line be taken.
        paused = UnreadBytes(port, quint16(senderPort)) > 0;
        // A pause delays the line but does not lose it.
        ASSERT_TRUE(sender->waitFor("SEND " + name + ": a")) << "line " << i;
    }
    EXPECT_TRUE(paused) << "20 lines of 5 bytes never overdrew a budget of 2,000";
}

// The full-size case: the production figures, not the small ones the other tests reach.
class ProductionServerCoreTest : public ServerFixture {
protected:
    // A default ServerLimits holds the production figures.
    ServerLimits Limits() const override { return ServerLimits{}; }
};

// What the core has read of all the sender wrote: neither in Qt's buffer, nor in the
// sender's socket, nor waiting in the core's. Read in that order, so that bytes moving on
// meanwhile are counted as not read yet.
qsizetype ReadByCore(WirePeer& sender, qsizetype written, quint16 corePort)
{
    // Bytes on their way may be counted in two places but not missed, so the result can be too low
    // for a moment but not too high.
    QTcpSocket& socket = sender.socket();
    const qsizetype inQt = socket.bytesToWrite();
    const qsizetype inSender = UnacknowledgedBytes(int(socket.socketDescriptor()));
    const qsizetype inCore = UnreadBytes(corePort, socket.localPort());
    // A negative count of unread bytes is taken as none; subtracting it would add bytes that were
    // never read.
    return written - inQt - inSender - qMax<qsizetype>(inCore, 0);
}

// Two bursts' worth: the 512 KiB burst is taken at once, the rest no faster than 2 MiB a
// second.
TEST_F(ProductionServerCoreTest, ASenderGetsItsBurstAtOnceAndTheRestAtTheBudgetsRate)
{
    const InputBudget::Limits budget = core.limits().input;
    auto sender = Connect();
    const QByteArray bytes = QByteArray(2 * budget.burstBytes, 'x');
    QElapsedTimer clock;
    clock.start();
    sender->send(bytes);
    qsizetype read = 0;
    ASSERT_TRUE(PollUntil([&] {
        read = ReadByCore(*sender, bytes.size(), port);
        // The clock is read after the bytes are counted, so the allowance is never smaller than
        // what the core really had.
        const double seconds = double(clock.elapsed()) / 1000;
        // Checked on each poll, not just at the end. One chunk is added because a single read may
        // go past the budget: after 0.1 s the limit is 524,288 + 209,715 bytes and a chunk.
        EXPECT_LE(read, budget.burstBytes + qsizetype(budget.bytesPerSecond * seconds) +
                            Connection::ReadChunk)
            << "after " << seconds << " s";
        return read == bytes.size();
    })) << read
        << " of " << bytes.size();
    // The other half of the 1 MiB, 512 KiB at 2 MiB a second, takes about 0.25 s, less the time
    // for one chunk.
    EXPECT_GE(double(clock.elapsed()) / 1000,
              double(bytes.size() - budget.burstBytes - Connection::ReadChunk) /
                  double(budget.bytesPerSecond))
        << "the rest came no faster than the budget's rate";
}

TEST_F(ServerCoreTest, PeerResetIsReportedAndHandledOnce)
{
    auto taro = Join("taro");
    auto vanishing = JoinRaw("gone", *taro, "taro,gone,");
    vanishing->reset();

    ASSERT_TRUE(taro->waitFor("OUT taro,"));
    // The notice to the others and the error report are awaited separately, so the test does not
    // depend on which comes first.
    ASSERT_TRUE(WaitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Windows ソケットエラー： ")))
        << errors[0].toStdString();
    // 104 is ECONNRESET on Linux, found while reading.
    EXPECT_TRUE(errors[0].endsWith(QStringLiteral("(104) [API 'recv']")))
        << errors[0].toStdString();
    QTest::qWait(50); // room for a second report, which must not come
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(errorStamps, QStringList{TimeStamp::format(FixedTime())}) << "the core's clock";
    EXPECT_EQ(Count(QStringLiteral("gone") + LoggedOut), 1);
    EXPECT_EQ(members, QStringList{QStringLiteral("taro")});
    EXPECT_TRUE(WaitConnections(1));
}

TEST_F(ServerCoreTest, BurstsAndRandomBytesLeaveTheServerServing)
{
    auto noisy = Connect();
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator random(8139);
    QByteArray burst(1024 * 1024, Qt::Uninitialized);
    // Filled in steps of four bytes; the size is a multiple of four, so no byte is left unset.
    random.fillRange(reinterpret_cast<quint32*>(burst.data()), burst.size() / 4);
    noisy->send(burst);
    // Small pieces of 1 to 63 bytes follow the large block, so the core meets both long and short
    // reads.
    for (int i = 0; i < 200; ++i) {
        QByteArray chunk(int(random.bounded(1, 64)), Qt::Uninitialized);
        for (char& byte : chunk)
            byte = char(random.bounded(256));
        noisy->send(chunk);
    }
    // A chat line without text and a login without a name, sent last and with no wait in between.
    noisy->send("MSG ");
    noisy->send("CONNECT");

    // The noisy connection stays open meanwhile, so taro is served beside it and not after it.
    auto taro = Join("taro");
    taro->send("MSG after the noise");
    EXPECT_TRUE(taro->waitFor("SEND taro: after the noise"));
}

TEST_F(ServerCoreTest, EveryConnectionSendsWithoutDelay)
{
    auto taro = Join("taro");
    auto hanako = Connect();
    // Both ends of each connection belong to this process. A count of two shows that just the
    // core's ends were found, one for each peer.
    const std::vector<int> accepted = ConnectedSockets(port);
    ASSERT_EQ(accepted.size(), 2u);
    for (int fd : accepted)
        EXPECT_TRUE(HasNoDelay(fd)) << "descriptor " << fd;
}

TEST_F(ServerCoreTest, StopClosesEveryConnectionWithoutLogoutLines)
{
    auto taro = Join("taro");
    auto hanako = Join("hanako");
    // Taken after both logins, so any line that stopping adds would show.
    const qsizetype logged = log.size();
    core.stop();
    // Both peers have seen the end before the log is compared, so a logout line written on closing
    // would be there by then.
    EXPECT_TRUE(taro->waitClosed());
    EXPECT_TRUE(hanako->waitClosed());
    EXPECT_EQ(log.size(), logged);
    EXPECT_FALSE(core.isListening());
}

TEST_F(ServerCoreTest, ATakenPortIsReportedAndStartCanBeTriedAgain)
{
    // A second core on the port that the first still holds; 98 is EADDRINUSE on Linux.
    ServerCore second(&FixedTime);
    EXPECT_FALSE(second.start(port));
    const QString report = SocketOptions::failureText(second.startFailure());
    EXPECT_TRUE(report.endsWith(QStringLiteral("(98) [API 'bind']"))) << report.toStdString();
    const QString advice = ServerCore::startFailureAdvice(second.startFailure(), port);
    EXPECT_TRUE(advice.contains(QStringLiteral("ポート %1 は別のプログラム").arg(port)))
        << advice.toStdString();
    EXPECT_TRUE(advice.contains(QStringLiteral("「sudo systemctl stop kivoservd」")));
    EXPECT_FALSE(second.isListening());
    // Once the port is free, the same object can start: a failed start must leave nothing behind
    // that hinders the next.
    core.stop();
    EXPECT_TRUE(second.start(port))
        << SocketOptions::failureText(second.startFailure()).toStdString();
}

// Only a port that someone else holds has advice; the others are the system's to explain.
TEST(ServerCoreStartFailure, OnlyAHeldPortComesWithAdvice)
{
    struct Case {
        SocketOptions::Failure failure;
        bool advised;
    };
    // The error code decides and not the call: a port in use has advice from bind and from listen
    // alike, while other codes from the same two calls have none.
    for (const Case& c : {Case{{EADDRINUSE, "bind"}, true}, Case{{EADDRINUSE, "listen"}, true},
                          Case{{EACCES, "bind"}, false}, Case{{EADDRNOTAVAIL, "bind"}, false},
                          Case{{EMFILE, "socket"}, false}, Case{{ENOBUFS, "listen"}, false}}) {
        const QString advice = ServerCore::startFailureAdvice(c.failure, 8139);
        EXPECT_EQ(!advice.isEmpty(), c.advised) << c.failure.code << " " << c.failure.api;
        if (c.advised) {
            EXPECT_TRUE(advice.startsWith(QStringLiteral("ポート 8139 は")))
                << advice.toStdString();
        }
    }
}

} // namespace
