#pragma once

#include "Connection.h"
#include "InputBudget.h"
#include "OutputHold.h"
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

    // Output waiting for one connection; a reader that falls further behind is cut.
    qsizetype outputLimit = 1024 * 1024;
    // Output waiting for all connections together; past it the one furthest behind is cut,
    // so that readers that stopped cannot hold more than this between them.
    qsizetype totalOutputLimit = 32 * 1024 * 1024;
    // Four times what the fastest benchmark sender sends, and a burst that takes several of
    // the longest lines a client can send at once.
    InputBudget::Limits input{2 * 1024 * 1024, 512 * 1024};
    // A reader with this much output waiting holds every connection's input until it is
    // below low water again, so senders go at the pace of the slowest reader that keeps
    // reading instead of cutting it. A reader that needs longer than the hold limit to get
    // from high to low water (under 100 KB/s) holds no longer; its output bound deals with it.
    OutputHold::Marks hold{256 * 1024, 64 * 1024, std::chrono::milliseconds(2000)};
    // What the kernel may hold for each connection, each way: far above what a LAN's round
    // trip needs for chat, and it keeps readers that read fast from growing 4 MiB send
    // buffers that no bound of ours sees.
    int kernelBufferBytes = 256 * 1024;
    // A connection that has not sent CONNECT this long after its accept is closed; the
    // client sends it as soon as it is connected.
    std::chrono::milliseconds loginTimeout{30000};
    // Refusals and client errors repeated within this window are counted, then logged as one.
    std::chrono::milliseconds repeatWindow = RepeatFolder::DefaultWindow;

    // Whether the core keeps its promises under these limits: every message it builds fits
    // a reader's bound, so one message never cuts a reader that keeps up, and a reader past
    // high water, which may be sent one more message before the hold stops the senders,
    // still fits it, so a slow reader is held for and never cut.
    constexpr bool isValid() const
    {
        return hold.lowWater <= hold.highWater && hold.lowWater >= 0 &&
               hold.highWater + LongestMessage <= outputLimit && totalOutputLimit >= outputLimit &&
               hold.holdLimit.count() >= 0 && input.bytesPerSecond >= 0 && input.burstBytes >= 0 &&
               kernelBufferBytes > 0 && loginTimeout.count() >= 0 && repeatWindow.count() > 0;
    }
};

static_assert(ServerLimits{}.isValid(), "the production limits keep every promise of the core");
