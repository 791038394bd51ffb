#include "Cp932.h"
#include "SegmentingRelay.h"
#include "ServerFixture.h"

namespace {

class SegmentedLinkTest : public ServerFixture {};

// A long line comes to the server in LAN-sized segments and several reads; everyone gets it
// once and whole, the sender's echo included, and a short line after it stays its own.
TEST_F(SegmentedLinkTest, ALongLineCutIntoSegmentsIsRelayedWhole)
{
    auto hanako = Join("hanako");
    SegmentingRelay relay(port);
    WirePeer taro(relay.port());
    ASSERT_TRUE(taro.logIn("taro", "hanako,taro,"));
    for (qsizetype size : {3000, 16000, 60000}) {
        // A double-byte character whose trail byte is a delimiter's value, all the way.
        const QByteArray line = Cp932::fromUnicode(QString(size / 2, QChar(u'表')));
        hanako->clearReceived();
        taro.clearReceived();
        taro.send("MSG " + line);
        const QByteArray relayed = "SEND taro: " + line;
        ASSERT_TRUE(hanako->waitFor(relayed))
            << size << " bytes: got " << hanako->received().size();
        ASSERT_TRUE(taro.waitFor(relayed)) << size;
        taro.send("MSG short");
        ASSERT_TRUE(hanako->waitFor("SEND taro: short")) << size;
        EXPECT_EQ(hanako->received(), relayed + "SEND taro: short") << size;
    }
}

} // namespace
