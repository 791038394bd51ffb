#pragma once

#include "HostileScene.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The attacks of the hostile-peer suite. Each runs against a fresh server with three readers
// logged in that read at once, checks what it can of its own, prints its figures on a line
// starting with "figures:" and says what it leaves.

inline const QByteArray ReaderList = "r0,r1,r2,";
inline const QString LoggedOut = QStringLiteral("さんがログアウトしました。");
inline const QString LoggedIn = QStringLiteral("さんがログインしました。");
inline const QString ClientErrorMark = QStringLiteral("\tサーバー　クライアントエラー　");
inline const QString Refused =
    QStringLiteral("接続数が上限(100)に達したため、接続を拒否しました。");
inline const QString Evicted = QStringLiteral("からの接続が多いため、接続を1件閉じました。");

// What an attack leaves: the log lines it adds, and a check of the bytes every reader got.
struct Outcome {
    int logLines = 0;
    std::function<bool(const QByteArray&)> readersGot;
};

std::function<bool(const QByteArray&)> Exactly(const QByteArray& expected);
QByteArray Repeated(const QByteArray& message, int times);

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
