/*
 * Starts a server process, logs three readers in, and watches the server from outside through
 * /proc, its log lines and the bytes the readers receive. Start comes first, because it fills the
 * pid, the readers and the first figures that the other methods use. StartSampling then has a
 * timer call Sample, which raises the peaks that Figures prints. The waits poll state that the
 * event loop changes meanwhile and give up at their timeout.
 */
#include "HostileScene.h"

#include "LimitedServer.h"
#include "SocketMemory.h"
#include "Waits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 Port = 8139;
// The list once all three readers are in. Start builds the same names one by one, so the two must
// change together.
const QByteArray ReaderList = "r0,r1,r2,";

// Gives the first number after "field:", or -1 when no line has the field. Tabs and padding
// collapse to single spaces first, so "VmRSS:\t  5120 kB" becomes "5120 kB" and gives 5120.
qint64 StatusField(const QByteArray& status, const QByteArray& field)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

Pace Pace::ofThisRun()
{
    Pace pace;
    // Either variable is enough for the full sizes; KIVO_FULL_SIZE counts only when it is exactly
    // 1.
    if (qEnvironmentVariable("KIVO_FULL_SIZE") != QLatin1String("1") &&
        qEnvironmentVariable("KIVOSERVD").isEmpty())
        return pace;
    pace.fullSize = true;
    pace.floodMs = 3000;
    pace.floodSendBuffer = 0;
    pace.chatMs = 5000;
    pace.slowReaderBytesPerSecond = 256000;
    pace.anonymousChurn = 3000;
    pace.burstMs = 30000;
    pace.redialMs = 3000;
    pace.quietStretchMs = 2000;
    pace.newcomerEveryMs = 100;
    pace.quietMs = 500;
    return pace;
}

ProcessFigures Measure(qint64 pid)
{
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QFile status(proc + QStringLiteral("status"));
    QFile stat(proc + QStringLiteral("stat"));
    // A process that has ended has no such files, so its figures are all zero and no error is
    // raised.
    if (!status.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray statusText = status.readAll();
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QByteArray statText = stat.readAll();
    // The command may itself hold spaces and parentheses, so the split starts past the last ')'
    // and the space behind it: "7 (a b) S 1" gives "S" as field 0.
    const QList<QByteArray> fields = statText.mid(statText.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    // Links to sockets and pipes have no target on disk, and QDir lists such entries only with the
    // System filter; without it they would be missing from the descriptor count.
    return {StatusField(statusText, "VmRSS"), StatusField(statusText, "VmHWM"),
            int(QDir(proc + QStringLiteral("fd"))
                    .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                    .size()),
            (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks};
}

bool Scene::Start(int descriptorLimit)
{
    // A server named by the environment gets just the login timeout of the limits; the test server
    // gets them all as arguments.
    if (!qEnvironmentVariable("KIVOSERVD").isEmpty()) {
        const QString timeout = QString::number(limits.loginTimeout.count());
        server = std::make_unique<ServerProcess>(
            QStringList{}, QStringList{QStringLiteral("KIVOSERVD_LOGIN_TIMEOUT_MS=") + timeout},
            descriptorLimit);
    } else {
        server = StartLimitedServer(limits, {}, descriptorLimit);
    }
    // The logins below need a server that listens, so nothing connects before its start line is in
    // the log.
    if (!server->waitForLine(QStringLiteral("コネクション開始")))
        return false;
    pid = server->process.processId();
    QByteArray list;
    // Each login is told of those before it, so the expected list grows: r0 waits for "r0,", r1
    // for "r0,r1,".
    for (int i = 0; i < 3; ++i) {
        const QByteArray name = "r" + QByteArray::number(i);
        list.append(name + ',');
        readers.push_back(Login(name, list));
    }
    // The earlier readers also get the lists of later logins. Clearing before the full list has
    // come would leave a late IN among the bytes of the attack.
    for (const auto& reader : readers) {
        if (!reader->waitFor("IN " + ReaderList))
            return false;
    }
    for (const auto& reader : readers)
        reader->clearReceived();
    // Measured last, so that the three connections are part of the starting figures.
    before = Measure(pid);
    return true;
}

void Scene::StartSampling()
{
    socketBeforeKb = SocketMemoryKb();
    // The timer is a member of the scene, so the captured pointer cannot outlive it. It ticks only
    // while the event loop runs; a blocking wait would miss peaks.
    QObject::connect(&sampler, &QTimer::timeout, [this] { Sample(); });
    sampler.start(20);
}

void Scene::Sample()
{
    // The total is the peak of the sum at one moment, not the sum of two peaks: resident 100 with
    // sockets 50, then 80 with 90, gives 170 and not 190.
    const qint64 socketKb = SocketMemoryKb();
    peakSocketKb = std::max(peakSocketKb, socketKb);
    peakTotalKb = std::max(peakTotalKb, Measure(pid).residentKb + socketKb);
}

// Counts lines that contain the text, so a folded line is one here, however many events it stands
// for.
int Scene::Count(const QString& event)
{
    return int(server->lines().filter(event).size());
}

int Scene::Told(const QString& event)
{
    // A fold does not include the first event, which has a line of its own: one plain line and one
    // fold of 4 make 5.
    static const QRegularExpression folded(QStringLiteral("（同じエラー (\\d+) 件）\t"));
    int told = 0;
    for (const QString& line : server->lines().filter(event)) {
        const QRegularExpressionMatch match = folded.match(line);
        told += match.hasMatch() ? match.captured(1).toInt() : 1;
    }
    return told;
}

qsizetype Scene::LogBytes()
{
    // Counted as UTF-8 with one byte for the line end; the length of a QString would be too small
    // for Japanese text.
    qsizetype bytes = 0;
    for (const QString& line : server->lines())
        bytes += line.toUtf8().size() + 1;
    return bytes;
}

// The server's output is an event of this process.
bool Scene::WaitCount(const QString& event, int count, int timeoutMs)
{
    return WaitUntil([&] { return Count(event) >= count; }, timeoutMs);
}

std::unique_ptr<WirePeer> Scene::Login(const QByteArray& name, const QByteArray& list)
{
    auto peer = std::make_unique<WirePeer>(Port);
    // A failed login is recorded but does not stop the test here, so the caller still gets a peer.
    EXPECT_TRUE(peer->logIn(name, list)) << name.toStdString();
    return peer;
}

// That nothing comes is no event: the wait looks every few milliseconds.
bool Scene::WaitQuiet(int timeoutMs)
{
    // No size is -1, so the first poll restarts the clock. Only the first reader drives the clock;
    // the others are held to it by the comparison below.
    qsizetype size = -1;
    QElapsedTimer unchanged;
    unchanged.start();
    return PollUntil(
        [&] {
            if (readers[0]->received().size() != size) {
                size = readers[0]->received().size();
                unchanged.restart();
            }
            for (const auto& reader : readers) {
                if (reader->received() != readers[0]->received())
                    return false;
            }
            return unchanged.elapsed() >= pace.quietMs;
        },
        timeoutMs, 10);
}

// That no line comes is no event: the wait looks every few milliseconds.
bool Scene::WaitLogQuiet(int timeoutMs)
{
    qsizetype seen = -1;
    QElapsedTimer quiet;
    // Multiplied before it is divided, so a window of 5 gives 7 and not 5. The clock is started by
    // the first poll, since no line count equals -1.
    const qint64 quietMs = limits.repeatWindow.count() * 3 / 2;
    return PollUntil(
        [&] {
            const qsizetype now = server->lines().size();
            if (now != seen) {
                seen = now;
                quiet.restart();
            }
            return quiet.elapsed() > quietMs;
        },
        timeoutMs, 10);
}

int Scene::FoldedLinesAtMost(qint64 spanMs) const
{
    // The division drops a part window: 3500 ms with a window of 1000 gives 2 + 2 * 3 = 8. The
    // window must not be zero.
    return 2 + 2 * int(spanMs / limits.repeatWindow.count());
}

void Scene::Figures(const char* attack, const QString& extra)
{
    const ProcessFigures now = Measure(pid);
    // One last sample takes in what happened since the latest tick. The peak from Measure covers
    // the whole life of the process, the sampled ones only the time since StartSampling.
    Sample();
    std::cout << "figures: " << attack << " peak_kb=" << now.peakKb
              << " rss_before_kb=" << before.residentKb << " rss_after_kb=" << now.residentKb
              << " socket_before_kb=" << socketBeforeKb << " peak_socket_kb=" << peakSocketKb
              << " peak_rss_plus_socket_kb=" << peakTotalKb << ' ' << extra.toStdString()
              << std::endl;
}
