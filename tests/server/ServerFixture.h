#pragma once

#include "Printers.h"
#include "RawPeer.h"
#include "ServerCore.h"
#include "SmallLimits.h"
#include "Waits.h"
#include "WirePeer.h"

#include <gtest/gtest.h>

#include <memory>

// A server core on a port of its own, with small limits, a fixed clock and a record of what
// it reported.
class ServerFixture : public ::testing::Test {
protected:
    struct LogLine {
        QString timeStamp;
        QString event;
    };

    static QDateTime FixedTime() { return QDateTime(QDate(2026, 12, 15), QTime(9, 5, 7)); }

    // What the core runs under; a fixture of the production figures returns ServerLimits{}.
    virtual ServerLimits Limits() const { return SmallLimits(); }

    void SetUp() override
    {
        ASSERT_TRUE(core.setLimits(Limits()));
        QObject::connect(&core, &ServerCore::eventLogged,
                         [this](const QString& stamp, const QString& event) {
                             log.append({stamp, event});
                         });
        QObject::connect(&core, &ServerCore::membersChanged,
                         [this](const QStringList& names) { members = names; });
        QObject::connect(&core, &ServerCore::clientError,
                         [this](const QString& stamp, const QString& report) {
                             errorStamps.append(stamp);
                             errors.append(report);
                         });
        ASSERT_TRUE(core.start(0)) << SocketOptions::failureText(core.startFailure()).toStdString();
        port = core.port();
    }

    // A connection the core has accepted.
    std::unique_ptr<WirePeer> Connect()
    {
        const qsizetype before = core.connectionCount();
        auto peer = std::make_unique<WirePeer>(port);
        EXPECT_TRUE(peer->isConnected());
        EXPECT_TRUE(WaitConnections(before + 1));
        return peer;
    }

    // A connection logged in under name; waits until it has its IN notice.
    std::unique_ptr<WirePeer> Join(const QByteArray& name)
    {
        auto peer = Connect();
        peer->send("CONNECT " + name);
        EXPECT_TRUE(peer->waitFor("IN ")) << name.toStdString();
        EXPECT_TRUE(WaitUntil([&] { return core.users().presentNames().contains(name); }));
        return peer;
    }

    // A peer on a plain socket logged in under name, once the watcher sees the member list.
    std::unique_ptr<RawPeer> JoinRaw(const QByteArray& name, WirePeer& watcher,
                                     const QByteArray& memberList, int receiveBuffer = 0)
    {
        auto peer = std::make_unique<RawPeer>(port, receiveBuffer);
        EXPECT_TRUE(peer->isConnected());
        peer->send("CONNECT " + name);
        EXPECT_TRUE(watcher.waitFor("IN " + memberList)) << name.toStdString();
        return peer;
    }

    bool WaitConnections(qsizetype count)
    {
        return WaitUntil([&] { return core.connectionCount() == count; }, 10000);
    }

    bool WaitLogged(const QString& event)
    {
        return WaitUntil([&] { return Count(event) > 0; }, 10000);
    }

    int Count(const QString& event) const
    {
        return int(std::count_if(log.begin(), log.end(),
                                 [&](const LogLine& line) { return line.event == event; }));
    }

    ServerCore core{&FixedTime};
    quint16 port = 0;
    QList<LogLine> log;
    QStringList members;
    QStringList errors;
    QStringList errorStamps;
};
