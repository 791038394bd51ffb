#pragma once

#include "HostileScene.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The attacks of the hostile-peer suite. Each runs against a fresh server with three readers
// logged in that read at once, checks what it can of its own, prints its figures on a line
// starting with "figures:" and says what it leaves.

inline const QByteArray ReaderList = "r0,r1,r2,";
inline const QString LoggedOut = QStringLiteral("さんがログアウトしました。");
inline const QString LoggedIn = QStringLiteral("さんがログインしました。");
// The logout of a connection that never logged in: no name between the time stamp and it.
inline const QString AnonymousLogout = QStringLiteral("\tさんがログアウトしました。");
inline const QString ClientErrorMark = QStringLiteral("\tサーバー　クライアントエラー　");
inline const QString Refused =
    QStringLiteral("接続数が上限(100)に達したため、接続を拒否しました。");
inline const QString Evicted = QStringLiteral("からの接続が多いため、接続を1件閉じました。");

// What the server may keep once an attack is over, above what it held before.
inline constexpr qint64 MemoryReturnSlackKb = 4 * 1024;

// AddressSanitizer's allocator keeps freed blocks in quarantine and gives nothing back as
// glibc's does, so the server's memory figures only mean something in a plain build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SanitizedAllocator = true;
#else
inline constexpr bool SanitizedAllocator = false;
#endif
#else
inline constexpr bool SanitizedAllocator = false;
#endif

// What an attack leaves: the log lines it adds, and a check of the bytes every reader got.
struct Outcome {
    int logLines = 0;
    std::function<bool(const QByteArray&)> readersGot;
};

std::function<bool(const QByteArray&)> Exactly(const QByteArray& expected);
QByteArray Repeated(const QByteArray& message, int times);

// Waits until the logouts of count connections that never logged in are all told, and
// checks that they were folded as repeats that came since the clock started; returns their
// log lines.
int FoldedAnonymousLogouts(Scene& scene, int count, const QElapsedTimer& since);

// Logs in from its own host and waits for the answer: true when it got its IN and is still
// connected, false when the server closed it (HostileCrowds.cpp).
bool LogInFrom(RawSocket& socket, const QByteArray& name);

// The pieces of a chat the floods and the promises share (HostileFloods.cpp).
// Logs a reader behind a poor link in as "slow" after the three readers.
void LogInSlowReader(Scene& scene, double bytesPerSecond);
// Line i of chatter k: its numbers first, then the filler.
QByteArray ChatLine(int k, int i, qsizetype size);
// A chatter logged in under the name; list is the member list its IN carries.
std::unique_ptr<Chatter> LogInChatter(Scene& scene, const QByteArray& name, const QByteArray& list,
                                      int sendBuffer);
// Logs in count chatters named c0, c1, ... after the slow reader, into scene.chatters.
void LogInChatters(Scene& scene, int count, int sendBuffer);
// The chatters send lines of the given size, each every periodMs if the previous one has
// been taken (0: at once), for durationMs; returns how many lines each sent. The longest
// time a prompt reader got nothing in the meantime is the time the chat was held.
std::vector<int> Chat(Scene& scene, qsizetype lineSize, int periodMs, int durationMs,
                      qint64* longestGapMs);
// The slow reader is still there and got what the prompt readers got, every line whole
// and in order; then it and the chatters leave.
Outcome SlowReaderSurvives(Scene& scene, const char* attack, const std::vector<int>& sent,
                           qsizetype lineSize, qint64 longestGapMs);

// What one peer makes the server take and keep (HostileFloods.cpp).
Outcome Flood(Scene& scene);
Outcome HugeMessage(Scene& scene);
Outcome StuckReaders(Scene& scene);
Outcome SlowReaderOneFlooder(Scene& scene);
Outcome SlowReaderCrowd(Scene& scene);

// What many connections make of the table, the descriptors and the log (HostileCrowds.cpp).
Outcome IdleConnections(Scene& scene);
Outcome DescriptorLimit(Scene& scene);
Outcome ConnectBurst(Scene& scene);
Outcome Redial(Scene& scene);
Outcome VanishTogether(Scene& scene);
Outcome LongName(Scene& scene);
Outcome SilentHost(Scene& scene);
Outcome RedialingHost(Scene& scene);
Outcome DeafListener(Scene& scene);

// What the server promises a person while others misbehave (HostilePromises.cpp).
Outcome TypistUnderSlowReader(Scene& scene);
Outcome TypistUnderStuckReaders(Scene& scene);
Outcome TypistUnderEveryWait(Scene& scene);
Outcome SlowReaderKept(Scene& scene);
Outcome AnonymousChurn(Scene& scene);
Outcome BurstLeavesNothing(Scene& scene);
Outcome TerminalServer2(Scene& scene);
Outcome TerminalServer3(Scene& scene);
