#include "HostileAttacks.h"

#include "Sockets.h"
#include "Waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <sys/socket.h>

namespace {

// The socket memory a cut reader may leave behind, over what the namespace held before.
constexpr qint64 SocketMemorySlackKb = 1024;

// Whether the chat is exactly every chatter's lines, each whole, each chatter's in order:
// sent[k] lines of the given size from chatter k.
bool EveryLineInOrder(const QByteArray& chat, const std::vector<int>& sent, qsizetype size)
{
    std::vector<int> next(sent.size(), 0);
    qsizetype at = 0;
    while (at < chat.size()) {
        const qsizetype end = chat.indexOf("SEND ", at + 1);
        const QByteArray message = chat.mid(at, (end < 0 ? chat.size() : end) - at);
        const qsizetype colon = message.indexOf(": ");
        const int k = message.mid(6, colon - 6).toInt();
        if (!message.startsWith("SEND c") || colon < 0 || k < 0 || size_t(k) >= sent.size() ||
            message.mid(colon + 2) != ChatLine(k, next[size_t(k)], size))
            return false;
        ++next[size_t(k)];
        at = end < 0 ? chat.size() : end;
    }
    return next == sent;
}

int SendBufferOf(int fd)
{
    int bytes = 0;
    socklen_t size = sizeof bytes;
    ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, &size);
    return bytes;
}

} // namespace

void LogInChatters(Scene& scene, int count, int sendBuffer)
{
    QByteArray list = ReaderList + "slow,";
    for (int k = 0; k < count; ++k) {
        const QByteArray name = "c" + QByteArray::number(k);
        list.append(name + ',');
        scene.chatters.push_back(LogInChatter(scene, name, list, sendBuffer));
    }
}

std::vector<int> Chat(Scene& scene, qsizetype lineSize, int periodMs, int durationMs,
                      qint64* longestGapMs)
{
    std::vector<int> sent(scene.chatters.size(), 0);
    std::vector<qint64> due(scene.chatters.size(), 0);
    QElapsedTimer clock;
    clock.start();
    qint64 lastArrival = 0;
    *longestGapMs = 0;
    const QMetaObject::Connection watch =
        QObject::connect(&scene.readers[0]->socket(), &QTcpSocket::readyRead, [&] {
            *longestGapMs = std::max(*longestGapMs, clock.elapsed() - lastArrival);
            lastArrival = clock.elapsed();
        });
    while (clock.elapsed() < durationMs) {
        for (size_t k = 0; k < scene.chatters.size(); ++k) {
            RawSocket& socket = scene.chatters[k]->socket;
            if (clock.elapsed() >= due[k] && scene.chatters[k]->isTaken()) {
                socket.output = "MSG " + ChatLine(int(k), sent[k]++, lineSize);
                socket.sent = 0;
                due[k] = clock.elapsed() + periodMs;
            }
            EXPECT_TRUE(socket.pump());
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    for (const auto& chatter : scene.chatters)
        EXPECT_TRUE(PollUntil([&] { return chatter->socket.pump() && chatter->isTaken(); }, 30000));
    QObject::disconnect(watch);
    return sent;
}

Outcome SlowReaderSurvives(Scene& scene, const char* attack, const std::vector<int>& sent,
                           qsizetype lineSize, qint64 longestGapMs)
{
    EXPECT_TRUE(scene.WaitQuiet(30000));
    const QByteArray all = scene.readers[0]->received();
    // The slow reader reads on a timer of this process.
    EXPECT_TRUE(WaitUntil(
        [&] { return !scene.slow->isConnected() || scene.slow->received.size() >= all.size(); },
        60000));
    const qsizetype chatFrom = all.indexOf("SEND ");
    const bool inOrder = EveryLineInOrder(all.mid(chatFrom), sent, lineSize);
    int lines = 0;
    for (int count : sent)
        lines += count;
    scene.Figures(attack, QStringLiteral("slow_reader_connected=%1 slow_reader_cut_after_ms=%2 "
                                         "slow_reader_bytes=%3 reader_bytes=%4 lines=%5 "
                                         "longest_hold_ms=%6")
                              .arg(scene.slow->isConnected())
                              .arg(scene.slow->cutAfterMs)
                              .arg(scene.slow->received.size())
                              .arg(all.size())
                              .arg(lines)
                              .arg(longestGapMs));
    EXPECT_TRUE(scene.slow->isConnected()) << "cut after " << scene.slow->cutAfterMs << " ms";
    EXPECT_EQ(scene.slow->received, all) << "the slow reader got what the prompt ones got";
    EXPECT_TRUE(inOrder) << "every line whole, each sender's in order";
    // They leave, so that the descriptors and memory after the attack can be compared.
    const int peers = 1 + int(scene.chatters.size());
    scene.slow.reset();
    scene.chatters.clear();
    EXPECT_TRUE(scene.WaitCount(LoggedOut, peers));
    return {2 * peers, [all](const QByteArray& got) { return got.startsWith(all); }};
}

void LogInSlowReader(Scene& scene, double bytesPerSecond)
{
    scene.slow = std::make_unique<SlowReader>(bytesPerSecond);
    EXPECT_TRUE(scene.slow->socket.sendNow("CONNECT slow"));
    EXPECT_TRUE(scene.readers[0]->waitFor("IN " + ReaderList + "slow,"));
}

QByteArray ChatLine(int k, int i, qsizetype size)
{
    const QByteArray head = QByteArray::number(k) + '.' + QByteArray::number(i) + '|';
    return head + QByteArray(size - head.size(), 'z');
}

std::unique_ptr<Chatter> LogInChatter(Scene& scene, const QByteArray& name, const QByteArray& list,
                                      int sendBuffer)
{
    auto chatter = std::make_unique<Chatter>(sendBuffer);
    EXPECT_TRUE(chatter->socket.sendNow("CONNECT " + name));
    EXPECT_TRUE(scene.readers[0]->waitFor("IN " + list));
    chatter->socket.output.clear();
    chatter->socket.sent = 0;
    return chatter;
}

// A logged-in peer sends 16 KB MSGs as fast as the server takes them and reads its own
// echoes as they come. The server reads it no faster than its input budget.
Outcome Flood(Scene& scene)
{
    scene.flooder = std::make_unique<RawSocket>();
    RawSocket& flooder = *scene.flooder;
    if (scene.pace.floodSendBuffer > 0)
        flooder.limitSendBuffer(scene.pace.floodSendBuffer);
    scene.flooderReads = std::make_unique<QSocketNotifier>(flooder.fd, QSocketNotifier::Read);
    QObject::connect(scene.flooderReads.get(), &QSocketNotifier::activated,
                     [&flooder] { flooder.drain(); });
    EXPECT_TRUE(flooder.sendNow("CONNECT flood"));
    EXPECT_TRUE(scene.readers[0]->waitFor("IN " + ReaderList + "flood,"));
    flooder.output.clear();
    flooder.sent = 0;
    for (char fill = 'a'; fill <= 'z'; ++fill)
        flooder.output.append("MSG " + QByteArray(16000, fill));
    QElapsedTimer clock;
    clock.start();
    qint64 offered = 0;
    while (clock.elapsed() < scene.pace.floodMs) {
        if (flooder.sent == flooder.output.size()) {
            offered += flooder.sent;
            flooder.sent = 0;
        }
        EXPECT_TRUE(flooder.pump());
        QCoreApplication::processEvents();
    }
    offered += flooder.sent;
    // What the sockets still hold reaches the readers at the budget's pace.
    EXPECT_TRUE(PollUntil([&] { return flooder.unacknowledged() == 0; }, 30000));
    const double seconds = double(clock.elapsed()) / 1000;
    EXPECT_TRUE(scene.WaitQuiet(30000));
    // All it offered was taken by the server's socket; of that, the server has read no more
    // than the budget allows, and its socket holds the rest.
    const InputBudget::Limits& budget = scene.limits.input;
    EXPECT_LE(offered, budget.burstBytes + qint64(budget.bytesPerSecond * seconds) +
                           Connection::ReadChunk + scene.limits.kernelBufferBytes)
        << "read faster than the budget over " << seconds << " s";
    scene.Figures("flood",
                  QStringLiteral("offered_bytes=%1 relayed_bytes_per_reader=%2 taken_in_s=%3 "
                                 "flooder_send_buffer=%4")
                      .arg(offered)
                      .arg(scene.readers[0]->received().size())
                      .arg(seconds, 0, 'f', 2)
                      .arg(SendBufferOf(flooder.fd)));
    return {1, [](const QByteArray& got) {
                return got.startsWith("IN " + ReaderList + "flood,SEND flood: a");
            }};
}

// One MSG of 32 MiB from a connection that never logs in; the login timeout ends it, and
// since it was never a member its logout tells the readers nothing.
Outcome HugeMessage(Scene& scene)
{
    const QByteArray message = "MSG " + QByteArray(32 * 1024 * 1024, 'x');
    RawSocket sender;
    sender.output = message;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(PollUntil([&] { return !sender.pump(); }, 20000)) << "never closed";
    EXPECT_LT(sender.sent, sender.output.size()) << "the server closed it before the end";
    // Qt's coarse timers may fire a twentieth early.
    EXPECT_GE(clock.elapsed(), scene.limits.loginTimeout.count() * 9 / 10)
        << "closed by its login timeout, not before";
    EXPECT_TRUE(scene.WaitCount(AnonymousLogout, 1));
    scene.Figures(
        "huge-message",
        QStringLiteral("taken_bytes=%1 closed_after_ms=%2").arg(sender.sent).arg(clock.elapsed()));
    return {1, [](const QByteArray& got) {
                const QByteArray tail = "SEND r0: after";
                if (got == tail)
                    return true; // the first read held less than the keyword
                const QByteArray relayed = got.chopped(tail.size()).mid(7);
                return got.startsWith("SEND : ") && got.endsWith(tail) &&
                       relayed.size() <= Connection::ReadChunk &&
                       relayed.count('x') == relayed.size();
            }};
}

// 40 logged-in peers that never read: together they pass the bound on all waiting output
// before each passes its own, so the ones furthest behind are cut first. The memory they
// held goes back.
Outcome StuckReaders(Scene& scene)
{
    constexpr int StuckCount = 40;
    EXPECT_LT(scene.limits.totalOutputLimit, StuckCount * scene.limits.outputLimit)
        << "the total is reached first";
    std::vector<std::unique_ptr<RawSocket>> stuck;
    QByteArray list = ReaderList;
    for (int i = 0; i < StuckCount; ++i) {
        auto socket = std::make_unique<RawSocket>(4096);
        const QByteArray name = "s" + QByteArray::number(i);
        EXPECT_TRUE(socket->sendNow("CONNECT " + name));
        list.append(name + ',');
        EXPECT_TRUE(scene.readers[0]->waitFor("IN " + list));
        stuck.push_back(std::move(socket));
    }
    // The token ends each line, so that finding it in what arrived stays cheap.
    const QByteArray filler(16000, 'y');
    WirePeer& sender = *scene.readers[0];
    for (int i = 0; i < 4000 && scene.Count(LoggedOut) < StuckCount; ++i) {
        const QByteArray token = "#" + QByteArray::number(i) + "#";
        const qsizetype from = sender.received().size();
        sender.send("MSG " + filler + token);
        EXPECT_TRUE(WaitUntil([&] { return sender.received().indexOf(token, from) >= 0; }))
            << "line " << i;
    }
    EXPECT_TRUE(scene.WaitCount(LoggedOut, StuckCount));
    const qint64 peak = Measure(scene.pid).peakKb;
    // The figures after the cut, once the stuck connections' sockets are gone.
    EXPECT_TRUE(
        PollUntil([&] { return Measure(scene.pid).descriptors <= scene.before.descriptors + 1; }));
    // Cut readers are reset: the kernel keeps none of their unsent output.
    QElapsedTimer clock;
    clock.start();
    const bool socketMemoryBack = PollUntil(
        [&] { return SocketMemoryKb() <= scene.socketBeforeKb + SocketMemorySlackKb; }, 10000);
    scene.Figures("stuck-readers", QStringLiteral("peak_while_stuck_kb=%1 socket_after_cut_kb=%2 "
                                                  "socket_back_after_ms=%3")
                                       .arg(peak)
                                       .arg(SocketMemoryKb())
                                       .arg(socketMemoryBack ? clock.elapsed() : -1));
    EXPECT_TRUE(socketMemoryBack) << SocketMemoryKb() << " KiB of socket memory left";
    return {
        2 * StuckCount, [](const QByteArray& got) {
            return got.count("OUT ") == StuckCount &&
                   got.mid(got.lastIndexOf("OUT ")).startsWith("OUT " + ReaderList + "SEND r0: ");
        }};
}

// One user sends 60 KB lines, each as soon as the server has taken the last, while a reader
// behind a poor link listens.
Outcome SlowReaderOneFlooder(Scene& scene)
{
    LogInSlowReader(scene, scene.pace.slowReaderBytesPerSecond);
    LogInChatters(scene, 1, 128 * 1024);
    qint64 longestGapMs = 0;
    const std::vector<int> sent = Chat(scene, 60000, 0, scene.pace.chatMs, &longestGapMs);
    return SlowReaderSurvives(scene, "slow-reader-one-flooder", sent, 60000, longestGapMs);
}

// 20 users each send a 10 KB line every 100 ms (100 KB/s each), while the slow reader listens.
Outcome SlowReaderCrowd(Scene& scene)
{
    LogInSlowReader(scene, scene.pace.slowReaderBytesPerSecond);
    LogInChatters(scene, 20, 0);
    qint64 longestGapMs = 0;
    const std::vector<int> sent = Chat(scene, 10000, 100, scene.pace.chatMs, &longestGapMs);
    return SlowReaderSurvives(scene, "slow-reader-crowd", sent, 10000, longestGapMs);
}
