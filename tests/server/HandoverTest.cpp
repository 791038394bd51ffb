#include "HandoverRecord.h"
#include "ServerFixture.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <functional>
#include <unistd.h>

namespace {

const QString LoggedOut = QStringLiteral("さんがログアウトしました。");

HandoverRecord::Bounds SmallBounds()
{
    return {3, 8, 16, 16, 24};
}

HandoverRecord ValidRecord()
{
    HandoverRecord record;
    record.port = 8139;
    record.nextSerial = 9;
    record.messageClock = 4;
    record.clients = {{2, 0x7F000001, true, "taro", 3, "SEND x", ""},
                      {5, 0x7F000001, false, "", 0, "", "MSG he"},
                      {8, 0x0A000002, true, "hanako", 4, "", ""}};
    return record;
}

// The bytes with their checksum made to fit again, as a record of another version would be.
QByteArray Resigned(QByteArray bytes)
{
    bytes.chop(32);
    return bytes + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

struct RecordCase {
    const char* what;
    std::function<QByteArray()> bytes;
};

class RefusedRecord : public ::testing::TestWithParam<RecordCase> {};

TEST(HandoverRecordTest, AValidRecordComesBackAsItWasWritten)
{
    QString why;
    const auto decoded = HandoverRecord::decode(ValidRecord().encode(), SmallBounds(), &why);
    ASSERT_TRUE(decoded) << why.toStdString();
    EXPECT_EQ(decoded->encode(), ValidRecord().encode());
    ASSERT_EQ(decoded->clients.size(), 3u);
    EXPECT_EQ(decoded->clients[1].partialInput, "MSG he");
    EXPECT_FALSE(decoded->clients[1].loggedIn);
    EXPECT_EQ(decoded->clients[2].name, "hanako");
}

TEST_P(RefusedRecord, IsRefusedWithAReason)
{
    QString why;
    EXPECT_FALSE(HandoverRecord::decode(GetParam().bytes(), SmallBounds(), &why));
    EXPECT_FALSE(why.isEmpty());
}

QByteArray With(const std::function<void(HandoverRecord&)>& change)
{
    HandoverRecord record = ValidRecord();
    change(record);
    return record.encode();
}

INSTANTIATE_TEST_SUITE_P(
    HandoverRecordTest, RefusedRecord,
    ::testing::Values(
        RecordCase{"empty", [] { return QByteArray(); }},
        RecordCase{"cut short", [] { return ValidRecord().encode().chopped(1); }},
        RecordCase{"one bit flipped",
                   [] {
                       QByteArray bytes = ValidRecord().encode();
                       bytes[40] = char(bytes[40] ^ 0x10);
                       return bytes;
                   }},
        RecordCase{"another magic",
                   [] { return Resigned(ValidRecord().encode().replace(0, 4, "XIVO")); }},
        RecordCase{"another version",
                   [] {
                       QByteArray bytes = ValidRecord().encode();
                       qToBigEndian<quint32>(2, bytes.data() + 8);
                       return Resigned(bytes);
                   }},
        RecordCase{"bytes after the last client",
                   [] { return Resigned(ValidRecord().encode().insert(80, "!")); }},
        RecordCase{"too many clients",
                   [] {
                       return With([](auto& r) {
                           r.clients.push_back({8, 1, false, "", 0, "", ""});
                       });
                   }},
        RecordCase{"a name too long",
                   [] { return With([](auto& r) { r.clients[0].name = "taro-taro"; }); }},
        RecordCase{"pending output too long",
                   [] { return With([](auto& r) { r.clients[0].pendingOutput.fill('x', 17); }); }},
        RecordCase{"pending output too long together",
                   [] {
                       return With([](auto& r) {
                           r.clients[0].pendingOutput.fill('x', 16);
                           r.clients[2].pendingOutput.fill('x', 9);
                       });
                   }},
        RecordCase{"serials out of order",
                   [] { return With([](auto& r) { std::swap(r.clients[0], r.clients[2]); }); }},
        RecordCase{"a serial past the next one",
                   [] { return With([](auto& r) { r.nextSerial = 8; }); }},
        RecordCase{"serials near their wrap",
                   [] {
                       return With([](auto& r) {
                           r.nextSerial = ~quint64(0);
                           r.clients[2].serial = ~quint64(0) - 1;
                       });
                   }},
        RecordCase{"a name without a login",
                   [] { return With([](auto& r) { r.clients[1].name = "ghost"; }); }},
        RecordCase{"a message after the clock",
                   [] { return With([](auto& r) { r.messageClock = 2; }); }}),
    [](const ::testing::TestParamInfo<RecordCase>& param) {
        std::string name = param.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// A second core in the same process plays the successor: what passes between them is what
// passes between two kivoservd processes through the store.
class HandoverTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(successor.setLimits(Limits()));
        QObject::connect(
            &successor, &ServerCore::eventLogged,
            [this](const QString&, const QString& event) { successorLog.append(event); });
    }

    // The record as it reaches the successor: written out and read back in.
    ServerCore::Handover Passed(ServerCore::Handover handover)
    {
        QString why;
        auto record = HandoverRecord::decode(handover.record.encode(),
                                             ServerCore::handoverBounds(Limits()), &why);
        EXPECT_TRUE(record) << why.toStdString();
        if (record)
            handover.record = std::move(*record);
        return handover;
    }

    bool SuccessorLogged(const QString& event)
    {
        return WaitUntil([&] { return successorLog.contains(event); }, 10000);
    }

    ServerCore successor;
    QStringList successorLog;
};

TEST_F(HandoverTest, TheSuccessorGoesOnWithTheSameTableAndTellsNobody)
{
    auto taro = Join("taro");
    auto hanako = Join("hanako");
    auto waiting = Connect();
    std::vector<std::pair<quint64, QByteArray>> before;
    for (const auto& record : core.users().records())
        before.emplace_back(record->serial, record->name);
    taro->clearReceived();
    hanako->clearReceived();

    ASSERT_TRUE(successor.takeOver(Passed(core.handOver())));
    EXPECT_EQ(core.connectionCount(), 0);
    EXPECT_FALSE(core.isListening());
    EXPECT_EQ(successor.port(), port);
    std::vector<std::pair<quint64, QByteArray>> after;
    for (const auto& record : successor.users().records())
        after.emplace_back(record->serial, record->name);
    EXPECT_EQ(after, before);
    EXPECT_EQ(successor.presentNames(),
              QStringList({QStringLiteral("taro"), QStringLiteral("hanako")}));
    EXPECT_EQ(successorLog,
              QStringList{QStringLiteral("コネクション再開（3件の接続を引き継ぎました）")});

    // The first bytes anyone gets after the switch are the next chat line.
    taro->send("MSG hi");
    ASSERT_TRUE(hanako->waitFor("SEND taro: hi"));
    EXPECT_EQ(hanako->received(), "SEND taro: hi");
    waiting->send("CONNECT jiro");
    EXPECT_TRUE(taro->waitFor("SEND taro: hiIN taro,hanako,jiro,"));

    // A newcomer on the same listener comes after them all.
    auto late = std::make_unique<WirePeer>(port);
    ASSERT_TRUE(late->logIn("late", "taro,hanako,jiro,late,"));
    EXPECT_GT(successor.users().records().back()->serial, before.back().first);
}

TEST_F(HandoverTest, OutputStillPendingReachesTheReaderWholeAndInOrder)
{
    auto taro = Join("taro");
    auto stuck = JoinRaw("stuck", *taro, "taro,stuck,", 4096);
    const auto pending = [&] {
        const auto& records = core.users().records();
        return records.size() == 2 ? records[1]->connection->pendingBytes() : 0;
    };
    const QByteArray filler(3000, 'x');
    QByteArray expected;
    int lines = 0;
    for (; lines < 400 && pending() == 0; ++lines) {
        const QByteArray line = "SEND taro: #" + QByteArray::number(lines) + "#" + filler;
        taro->send("MSG" + line.sliced(10));
        ASSERT_TRUE(taro->waitFor(line)) << lines;
        taro->clearReceived();
        expected.append(line);
    }
    ASSERT_GT(pending(), 0);

    ASSERT_TRUE(successor.takeOver(Passed(core.handOver())));
    taro->send("MSG after");
    expected.append("SEND taro: after");
    ASSERT_TRUE(
        PollUntil([&] { return !stuck->poll() || stuck->received().endsWith(expected); }, 10000));
    const qsizetype start = stuck->received().indexOf("SEND taro: #0#");
    ASSERT_GE(start, 0);
    EXPECT_EQ(stuck->received().sliced(start), expected);
}

TEST_F(HandoverTest, APeerThatClosedDuringTheSwitchLeavesAsIfTheServerHadNotChanged)
{
    auto taro = Join("taro");
    auto hanako = Join("hanako");
    ServerCore::Handover handover = core.handOver();
    taro->clearReceived();
    hanako->close();
    ASSERT_TRUE(successor.takeOver(Passed(std::move(handover))));
    EXPECT_TRUE(SuccessorLogged(QStringLiteral("hanako") + LoggedOut));
    EXPECT_TRUE(taro->waitFor("OUT taro,"));
    EXPECT_EQ(successor.presentNames(), QStringList{QStringLiteral("taro")});
}

// A handover that cannot be taken must not leave its peers hanging on a socket nobody reads.
TEST_F(HandoverTest, ASuccessorThatServesAlreadyClosesWhatItWasHanded)
{
    auto taro = Join("taro");
    ASSERT_TRUE(successor.start(0));
    EXPECT_FALSE(successor.takeOver(Passed(core.handOver())));
    EXPECT_TRUE(taro->waitClosed());
    EXPECT_EQ(successor.connectionCount(), 0);
}

} // namespace
