#pragma once

#include "Connection.h"
#include "FlowControl.h"
#include "InputBudget.h"
#include "Protocol.h"
#include "RepeatFolder.h"
#include "UserTable.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>

// What the server core allows each peer to cost it. The defaults are the production figures;
// tests pass small ones, so that a bound is reached with a handful of bytes instead of
// megabytes and seconds.
struct ServerLimits {
    // The longest message the core builds: the member list of a full table of the longest
    // names, or the longest chat line under the longest name (names are cut to LongestName).
    static constexpr qsizetype LongestMessage =
        std::max<qsizetype>(4 + UserTable::Size * (Protocol::LongestName + 1),
                            5 + Protocol::LongestName + 2 + Connection::ReadChunk);

    // Output waiting for one connection; a message that would carry it further cuts it.
    qsizetype outputLimit = 1024 * 1024;
    // Output waiting for all connections together; past it the one furthest behind is cut,
    // so that readers that stopped cannot hold more than this between them.
    qsizetype totalOutputLimit = 32 * 1024 * 1024;
    // Four times what the fastest benchmark sender sends, and a burst that takes several of
    // the longest lines a client can send at once.
    InputBudget::Limits input{2 * 1024 * 1024, 512 * 1024};
    // A reader with more than high water waiting is behind until it is under low water: the
    // senders that fill it wait for it meanwhile. It has the patience, and what it has to
    // drain at the slowest reader's rate, to get there, or it is cut; so one that reads
    // 100 KB/s is kept with time to spare, and one that stopped is cut within seconds.
    qsizetype highWater = 256 * 1024;
    qsizetype lowWater = 64 * 1024;
    qint64 slowestReaderBytesPerSecond = 64 * 1024;
    std::chrono::milliseconds readerPatience{1000};
    // The member lists that one host's logins and logouts may send each member: a morning's
    // logins of a terminal server fit the burst, a host that logs in and out in a loop sends
    // every member 32 KiB a second at most, and its next logins wait.
    InputBudget::Limits notices{32 * 1024, 256 * 1024};
    // What the kernel may hold for each connection, each way: far above what a LAN's round
    // trip needs for chat, and it keeps readers that read fast from growing 4 MiB send
    // buffers that no bound of ours sees.
    int kernelBufferBytes = 256 * 1024;
    // A connection that has not sent CONNECT this long after its accept is closed; the
    // client sends it as soon as it is connected.
    std::chrono::milliseconds loginTimeout{30000};
    // Refusals, client errors and logouts of connections that never logged in, repeated
    // within this window, are counted, then logged as one.
    std::chrono::milliseconds repeatWindow = RepeatFolder::DefaultWindow;
    // An address that took a slot from a full table may take no other that way this long.
    std::chrono::milliseconds evictionCooldown{60000};

    FlowControl::Limits flow() const
    {
        return {outputLimit,    totalOutputLimit, input,
                highWater,      lowWater,         slowestReaderBytesPerSecond,
                readerPatience, notices};
    }

    // Whether the core keeps its promises under these limits: every message it builds fits
    // a reader's bound past high water, so a reader that keeps up is never cut by one message.
    constexpr bool isValid() const
    {
        return lowWater <= highWater && lowWater >= 0 &&
               highWater + LongestMessage <= outputLimit && totalOutputLimit >= outputLimit &&
               slowestReaderBytesPerSecond > 0 && readerPatience.count() >= 0 &&
               input.bytesPerSecond >= 0 && input.burstBytes >= 0 && notices.bytesPerSecond >= 0 &&
               notices.burstBytes >= 0 && kernelBufferBytes > 0 && loginTimeout.count() >= 0 &&
               repeatWindow.count() > 0 && evictionCooldown.count() >= 0;
    }
};

static_assert(ServerLimits{}.isValid(), "the production limits keep every promise of the core");
