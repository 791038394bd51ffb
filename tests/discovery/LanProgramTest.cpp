/*
 * Runs the server program and the client's dialogs against real daemons, from discovery to login
 * and back. The server is started in its own namespace; the dialog has to list it, connect to it
 * when it is chosen, and drop it once it stops. One LanDiscovery feeds both dialogs. Without the
 * environment set up by the script the test is skipped.
 */
#include "Controls.h"
#include "IPinput.h"
#include "LanDiscovery.h"
#include "ModalMessage.h"
#include "Printers.h"
#include "ServerProcess.h"
#include "ServerSuggestions.h"
#include "UserOption.h"
#include "UserSettings.h"
#include "Waits.h"
#include "Widgets.h"
#include "main.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>

// The client in one network namespace and kivoservd in another, each with its own system bus
// and avahi-daemon (lan-program-test.sh sets them up and names them in the environment).
namespace {

struct Lan {
    QString serverNamespace = qEnvironmentVariable("KIVO_LAN_SERVER_NS");
    QString serverBus = qEnvironmentVariable("KIVO_LAN_SERVER_BUS");
    QString serverAddress = qEnvironmentVariable("KIVO_LAN_SERVER_ADDRESS");
    bool isSet() const { return !serverNamespace.isEmpty() && !serverBus.isEmpty(); }
};

// kivoservd as the package starts it, in the server's namespace on the server's bus.
QStringList ServerCommand(const Lan& lan)
{
    // Arguments for the ip program. env runs inside the namespace and replaces the system bus
    // address for the server alone, so the client keeps its own bus.
    return {QStringLiteral("netns"),
            QStringLiteral("exec"),
            lan.serverNamespace,
            QStringLiteral("env"),
            QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + lan.serverBus,
            ServerProcess::program()};
}

void Focus(QWidget& dialog, QLineEdit& box)
{
    dialog.show();
    // Qt gives keyboard focus only to a widget in the active window, so this comes before
    // setFocus().
    QApplication::setActiveWindow(&dialog);
    box.setFocus();
}

class LanProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!lan.isSet())
            GTEST_SKIP() << "run by lan-program-test.sh, which builds the two namespaces";
        // Message boxes go into a list, so none waits for a click, and their text can explain a
        // failed connection.
        ModalMessage::setInterceptor(
            [this](ModalMessage::Kind, const QString& text, QWidget*) { boxes.append(text); });
    }
    // The interceptor captures this fixture and must not outlive it.
    void TearDown() override { ModalMessage::setInterceptor(nullptr); }

    Lan lan;
    QTemporaryDir folder;
    // Uses the folder's path, so it has to be declared after folder.
    UserSettings settings{folder.path(), folder.filePath(QStringLiteral("config"))};
    QStringList boxes;
};

TEST_F(LanProgramTest, TheDialogOffersTheServerChoosingItConnectsAndStoppingItRemovesIt)
{
    LanDiscovery discovery; // the client namespace's system bus
    TfrmKivo window;
    TfrmIPInput dialog(settings);
    window.listenTo(dialog);
    dialog.offerServers(discovery);
    auto* txtIP = Find<QLineEdit>(dialog, "txtIP");
    Focus(dialog, *txtIP);
    // Looked up after offerServers(), which attaches the suggestions to the box.
    auto* offered = txtIP->findChild<ServerSuggestions*>();

    QElapsedTimer sinceStart;
    // Started before the process, so the figure includes the server's own start.
    sinceStart.start();
    ServerProcess server(QStringLiteral("ip"), ServerCommand(lan), {}, 0);
    // A network namespace does not change the host name, so the client can work out the name the
    // server announces.
    const QString name = LanDiscovery::serverName(QSysInfo::machineHostName());
    ASSERT_TRUE(server.waitForLine(QStringLiteral("LAN に「%1」として公開しました").arg(name)))
        << server.lines().join(QLatin1Char('\n')).toStdString();
    const QString row = lan.serverAddress + QStringLiteral("　") + name;
    QAbstractItemView* list = offered->completer().popup();
    ASSERT_TRUE(
        WaitUntil([&] { return list->isVisible() && Lines(*list->model()).contains(row); }, 15000))
        << Lines(offered->servers()).join(QLatin1Char('\n')).toStdString();
    std::printf("figures: offered_after_ms=%lld\n", static_cast<long long>(sinceStart.elapsed()));

    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    // The row shows address and name, but choosing it must put only the address in the box.
    ASSERT_EQ(txtIP->text(), lan.serverAddress);
    Find<QLineEdit>(dialog, "txtUserID")->setText(QStringLiteral("taro"));
    // The window was connected by listenTo(), so this click is what makes it log in.
    QTest::mouseClick(Find<QPushButton>(dialog, "btnIPInput"), Qt::LeftButton);
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return window.client().isConnected(); }, 10000))
        << boxes.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(server.waitForLine(QStringLiteral("taroさんがログインしました。")));

    TfrmUserOption options(settings, &window);
    options.offerServers(discovery);
    auto* optionsBox = Find<QLineEdit>(options, "txtIP");
    Focus(options, *optionsBox);
    auto* optionsOffered = optionsBox->findChild<ServerSuggestions*>();
    // The server has to be listed here first, or the empty list awaited below would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return optionsOffered->servers().rowCount() == 1; }, 15000));
    server.terminate();
    ASSERT_TRUE(server.waitFinished());
    // Started once the process has ended, so the figure leaves out its shutdown.
    QElapsedTimer sinceStop;
    sinceStop.start();
    ASSERT_TRUE(WaitUntil([&] { return optionsOffered->servers().rowCount() == 0; }, 15000));
    std::printf("figures: removed_after_ms=%lld\n", static_cast<long long>(sinceStop.elapsed()));
    // An emptied list must not stay open.
    EXPECT_FALSE(optionsOffered->completer().popup()->isVisible());
}

} // namespace
