#pragma once

#include "HostilePeers.h"
#include "ServerLimits.h"
#include "ServerProcess.h"
#include "SocketMemory.h"
#include "WirePeer.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// What one attack of the hostile-peer suite meets and what it measures.

// The sizes and times an attack is written in. A small run, the default, meets small limits
// and takes a second or so an attack; a full-size run meets the production limits, as the
// figures of docs/reliability.md were made: KIVO_FULL_SIZE=1 runs the test server with them,
// KIVOSERVD=<build> runs that kivoservd instead (an older build, which reads its login
// timeout from KIVOSERVD_LOGIN_TIMEOUT_MS).
struct Pace {
    bool fullSize = false;
    int floodMs = 300;
    int floodSendBuffer = 64 * 1024; // 0: what the system gives
    int chatMs = 500;
    double slowReaderBytesPerSecond = 1024000;
    // The slowest link a reader that keeps reading is promised to be kept on.
    double keptReaderBytesPerSecond = 100000;
    int anonymousChurn = 300; // connections that close without logging in
    int burstMs = 1000;       // connections made and closed at once for this long
    int redialMs = 300;
    int quietStretchMs = 300; // at the descriptor limit, where a spinning server would show
    int newcomerEveryMs = 10;
    int quietMs = 100; // no byte for this long: nothing more comes

    static Pace ofThisRun();
};

struct ProcessFigures {
    qint64 residentKb = 0;
    qint64 peakKb = 0;
    int descriptors = 0;
    double cpuSeconds = 0;
};

ProcessFigures Measure(qint64 pid);

// The server, its readers and what the readers must have got.
struct Scene {
    ServerLimits limits;
    Pace pace;
    std::unique_ptr<ServerProcess> server;
    std::vector<std::unique_ptr<WirePeer>> readers;
    qint64 pid = 0;
    ProcessFigures before;
    // Peers of the attack that stay connected until the end.
    std::vector<std::unique_ptr<WirePeer>> guests;
    std::unique_ptr<RawSocket> flooder;
    std::unique_ptr<QSocketNotifier> flooderReads;
    std::unique_ptr<SlowReader> slow;
    std::vector<std::unique_ptr<Chatter>> chatters;
    // The largest resident plus socket memory, and socket memory, seen while sampling.
    qint64 peakTotalKb = 0;
    qint64 peakSocketKb = 0;
    qint64 socketBeforeKb = 0;
    QTimer sampler;

    // Starts the server with the limits (or, in a full-size run of another build, that
    // build with its own) and logs the three readers in.
    bool Start(int descriptorLimit);
    void StartSampling();
    void Sample();
    int Count(const QString& event);
    // Events told so far: each line of the event once, each folded line as many as it counts.
    int Told(const QString& event);
    qsizetype LogBytes();
    bool WaitCount(const QString& event, int count, int timeoutMs = 20000);
    std::unique_ptr<WirePeer> Login(const QByteArray& name, const QByteArray& list);
    // Until the readers have all got the same bytes and nothing more comes for a while.
    bool WaitQuiet(int timeoutMs);
    // Until the log has had no line for longer than a repeat window: the last fold of each
    // event is told once its window is over, so the log is complete then.
    bool WaitLogQuiet(int timeoutMs = 20000);
    // The most lines a fold of repeats that came over spanMs may take: a first, then one a
    // repeat window while they come, and the last count.
    int FoldedLinesAtMost(qint64 spanMs) const;
    void Figures(const char* attack, const QString& extra = {});
};
