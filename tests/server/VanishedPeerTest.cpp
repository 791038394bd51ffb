#include "RawPeer.h"
#include "ServerFixture.h"

#include <QProcess>

// Runs in a network namespace of its own, whose loopback link the test takes down.
namespace {

class VanishedPeerTest : public ServerFixture {
protected:
    void SetUp() override
    {
        // The shortest the kernel takes: one probe a second after a second of silence.
        core.setKeepAlive({1, 1, 1});
        ServerFixture::SetUp();
    }
};

TEST_F(VanishedPeerTest, APeerThatVanishesIsLoggedOutByKeepAlive)
{
    RawPeer vanishing(port);
    vanishing.send("CONNECT gone");
    ASSERT_TRUE(WaitUntil([&] { return members == QStringList{QStringLiteral("gone")}; }));

    // No FIN and no RST will ever come: the link is simply gone.
    ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {"link", "set", "lo", "down"}), 0);
    EXPECT_TRUE(WaitLogged(QStringLiteral("goneさんがログアウトしました。")));
    EXPECT_TRUE(members.isEmpty());
    EXPECT_EQ(core.connectionCount(), 0);
}

} // namespace
