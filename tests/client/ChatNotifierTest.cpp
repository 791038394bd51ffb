#include "ChatNotifier.h"
#include "ChatClient.h"
#include "Cp932.h"
#include "Printers.h"
#include "ServerCore.h"
#include "Waits.h"
#include "Widgets.h"
#include "main.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

// Runs on a session bus of its own (dbus-run-session), where the test plays the desktop's
// notification service.
namespace {

struct NoticeCase {
    const char* name;
    // The line as bytes in CP932, before any decoding; the expected summary and body are decoded
    // text.
    QByteArray line;
    QString summary;
    QString body;
};

// Found by googletest through the argument's type, so a failing case is reported by its name
// instead of a dump of its bytes.
void PrintTo(const NoticeCase& c, std::ostream* out)
{
    *out << c.name;
}

class NoticeTextTest : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeTextTest, SenderAndTextAreVisibleAndShort)
{
    const NoticeCase& c = GetParam();
    const ChatClient::Line line = ChatClient::lineOf(c.line, QByteArray());
    const ChatNotifier::Notice notice = ChatNotifier::noticeFor(line.sender, line.text);
    EXPECT_EQ(notice.summary, c.summary);
    EXPECT_EQ(notice.body, c.body);
}

// Longer than both SummaryLength and BodyLength, so the cases built on it really are cut.
const QString Long = QString(300, QLatin1Char('a'));

// A cut text keeps one character less than its limit, and the ellipsis takes the last place. In
// the final case 238 letters, an ESC and two more letters make 241 characters; the expected body
// keeps the ESC as its whole four-character escape, then the ellipsis. The ESC and "bb" are
// separate literals because b is a hex digit and would be read as part of the \x1b escape.
INSTANTIATE_TEST_SUITE_P(
    Lines, NoticeTextTest,
    ::testing::Values(
        NoticeCase{"Japanese in CP932", Cp932::fromUnicode(QStringLiteral("太郎: こんにちは")),
                   QStringLiteral("太郎"), QStringLiteral("こんにちは")},
        NoticeCase{"only the first separator ends the sender", "taro: a: b", QStringLiteral("taro"),
                   QStringLiteral("a: b")},
        NoticeCase{"a line without a sender", "no sender here", QString(),
                   QStringLiteral("no sender here")},
        NoticeCase{"control characters from a peer", "e\x1bve: \x1b[2Jhi\r\nthere",
                   QStringLiteral("e\\x1bve"), QStringLiteral("\\x1b[2Jhi\\x0d\\x0athere")},
        NoticeCase{"a long text is cut", "taro: " + Long.toLatin1(), QStringLiteral("taro"),
                   Long.left(ChatNotifier::BodyLength - 1) + QStringLiteral("…")},
        NoticeCase{"a long sender is cut", Long.toLatin1() + ": hi",
                   Long.left(ChatNotifier::SummaryLength - 1) + QStringLiteral("…"),
                   QStringLiteral("hi")},
        NoticeCase{"a cut never halves an escape", "taro: " + QByteArray(238, 'a') + "\x1b" + "bb",
                   QStringLiteral("taro"),
                   QString(238, QLatin1Char('a')) + QStringLiteral("\\x1b…")}));

const QString NotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

// The desktop's notification service as far as a notifier uses it: keeps every Notify call
// and numbers notices as a real service does.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One recorded Notify call: the arguments in the order they arrive, without the timeout, and
    // the id that was returned, so that a later replacesId can be compared with it. The append in
    // Notify fills the fields by position, so the two orders must agree.
    struct Call {
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id;
    };
    QList<Call> calls;
    // The answer to GetCapabilities. Without "body-markup" a body is expected as plain text; a
    // test that wants markup adds it before StartService.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};

public slots:
    QStringList GetCapabilities() { return capabilities; }
    // The slot's name and parameter types are what the bus sees as the method and its signature,
    // so changing them changes the interface the notifier calls.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int)
    {
        // A replacement keeps the id it names; otherwise the next number is taken, 41 for the
        // first notice. Zero as replacesId means that a new notice is wanted, so it cannot serve
        // as an id.
        const uint id = replacesId != 0 ? replacesId : ++m_lastId;
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, id});
        return id;
    }
    // Records the request and emits no NotificationClosed in reply.
    void CloseNotification(uint id) { closed.append(id); }

public:
    QList<uint> closed;

signals:
    // The object is registered with ExportAllSignals, so emitting one of these sends it over the
    // bus; the notifier hears it only once the event loop runs.
    void ActionInvoked(uint id, const QString& actionKey);
    void ActivationToken(uint id, const QString& activationToken);
    void NotificationClosed(uint id, uint reason);

private:
    uint m_lastId = 40;
};

namespace {

// taro's window, logged in to a server on a free port, and hanako, another user there.
class ChatNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "run under dbus-run-session: the test plays the notification service";
        ASSERT_TRUE(server.start(0));
        window.client().open(QStringLiteral("127.0.0.1"), QStringLiteral("taro"), server.port());
        ASSERT_TRUE(WaitUntil([this] { return window.client().isConnected(); }));
        hanako.open(QStringLiteral("127.0.0.1"), QStringLiteral("hanako"), server.port());
        ASSERT_TRUE(WaitUntil([this] { return ::Lines(window, "memMember").size() == 2; }));
        window.show();
        other.show();
        Activate(other);
        chatNotifier = window.findChild<ChatNotifier*>();
        ASSERT_NE(chatNotifier, nullptr);
        chatNotifier->setInterval(ShortInterval);
    }
    void TearDown() override
    {
        if (serviceUp) {
            serviceBus.unregisterObject(NotificationsPath);
            serviceBus.unregisterService(NotificationsService);
        }
    }

    void StartService()
    {
        ASSERT_TRUE(serviceBus.registerService(NotificationsService))
            << "another notification service owns the name on this bus";
        ASSERT_TRUE(serviceBus.registerObject(NotificationsPath, &service,
                                              QDBusConnection::ExportAllSlots |
                                                  QDBusConnection::ExportAllSignals));
        serviceUp = true;
    }
    static void Activate(QWidget& widget)
    {
        widget.activateWindow();
        ASSERT_TRUE(WaitActive(widget));
    }
    // Waits until taro's window has the line: notices are asked for as lines arrive.
    void Say(ChatClient& who, const QString& text)
    {
        const qsizetype before = Lines();
        who.sendChat(text);
        ASSERT_TRUE(WaitUntil([&] { return Lines() > before; }));
    }
    qsizetype Lines() { return window.client().messageLog().size(); }
    bool WaitForCalls(qsizetype count)
    {
        return WaitUntil([&] { return service.calls.size() >= count; });
    }

    // Long enough to hold lines that come in a burst, short enough not to wait for.
    static constexpr std::chrono::milliseconds ShortInterval{50};

    ServerCore server;
    TfrmKivo window;
    ChatNotifier* chatNotifier = nullptr; // the window's
    ChatClient hanako;
    QWidget other;
    FakeNotifications service;
    // A named connection of its own, apart from the shared sessionBus(), so the fake is a separate
    // peer on the bus.
    QDBusConnection serviceBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service"));
    bool serviceUp = false;
};

// Lines that come while a call is under way may be folded into the next one; the newest
// line is always shown, and always in the one notice.
TEST_F(ChatNotifierTest, LinesInTheBackgroundReplaceOneNoticeWithSenderTextAndIcon)
{
    StartService();
    Say(hanako, QStringLiteral("一つ目"));
    ASSERT_TRUE(WaitForCalls(1));
    Say(hanako, QStringLiteral("二つ目"));
    Say(hanako, QStringLiteral("三つ目"));
    ASSERT_TRUE(WaitUntil([this] {
        return !service.calls.isEmpty() && service.calls.last().body == QStringLiteral("三つ目");
    }));

    const FakeNotifications::Call& first = service.calls.at(0);
    EXPECT_EQ(first.appName, QStringLiteral("Kivo"));
    EXPECT_EQ(first.appIcon, QStringLiteral("kivo"));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.summary, QStringLiteral("hanako"));
    EXPECT_EQ(first.body, QStringLiteral("一つ目"));
    EXPECT_TRUE(first.actions.contains(QStringLiteral("default")));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("kivo"));
    ASSERT_GE(service.calls.size(), 2);
    for (qsizetype later = 1; later < service.calls.size(); ++later)
        EXPECT_EQ(service.calls.at(later).replacesId, first.id) << later;
}

// A flood in the background: the first line at once, then at most one notice an interval,
// the last of them showing the last line, all in the one notice on screen.
// With the window's own interval: what a flood costs the desktop in the program as it runs.
TEST_F(ChatNotifierTest, AFloodIsAtMostOneNoticeAnIntervalEndingWithTheLatestLine)
{
    chatNotifier->setInterval(ChatNotifier::Interval);
    StartService();
    constexpr int Count = 1000;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int n = 0; n < Count; ++n)
        Say(hanako, QStringLiteral("line %1").arg(n));
    const QString last = QStringLiteral("line %1").arg(Count - 1);
    ASSERT_TRUE(WaitUntil(
        [&] { return !service.calls.isEmpty() && service.calls.last().body == last; }, 20000));
    const qint64 took = elapsed.elapsed();

    EXPECT_EQ(service.calls.at(0).body, QStringLiteral("line 0"));
    for (qsizetype later = 1; later < service.calls.size(); ++later)
        EXPECT_EQ(service.calls.at(later).replacesId, service.calls.at(0).id) << later;
    // Each notice but the first waited a whole interval after the one before.
    const qint64 interval = std::chrono::milliseconds(ChatNotifier::Interval).count();
    EXPECT_LE(service.calls.size(), 1 + took / interval);
    std::printf("figures: %d lines in the background, %lld notices in %lld ms\n", Count,
                qlonglong(service.calls.size()), qlonglong(took));
}

// The interval is the window's absence: coming back ends it, and the next line away is told
// at once.
TEST_F(ChatNotifierTest, TheFirstLineAfterComingBackIsToldAtOnce)
{
    chatNotifier->setInterval(std::chrono::hours(1));
    StartService();
    Say(hanako, QStringLiteral("one"));
    Say(hanako, QStringLiteral("held"));
    ASSERT_TRUE(WaitForCalls(1));
    Activate(window);
    Activate(other);
    Say(hanako, QStringLiteral("two"));
    ASSERT_TRUE(WaitForCalls(2));
    EXPECT_EQ(service.calls.at(0).body, QStringLiteral("one"));
    EXPECT_EQ(service.calls.at(1).body, QStringLiteral("two"));
}

TEST_F(ChatNotifierTest, MarkupInALineIsShownAsTextWhereTheServiceReadsMarkup)
{
    service.capabilities.append(QStringLiteral("body-markup"));
    StartService();
    Say(hanako, QStringLiteral("<a href=\"x\">here</a> & <b>now</b>"));
    ASSERT_TRUE(WaitForCalls(1));
    // The ampersands made by escaping are not escaped again: < becomes &lt; and not &amp;lt;.
    EXPECT_EQ(
        service.calls.at(0).body,
        QStringLiteral("&lt;a href=&quot;x&quot;&gt;here&lt;/a&gt; &amp; &lt;b&gt;now&lt;/b&gt;"));
}

TEST_F(ChatNotifierTest, WithoutAServiceLinesStillArriveAndAskForAttention)
{
    QSignalSpy attention(&window, &TfrmKivo::attentionRequested);
    Say(hanako, QStringLiteral("nobody shows this"));
    Say(hanako, QStringLiteral("nor this"));
    EXPECT_EQ(attention.count(), 2);

    StartService();
    Say(hanako, QStringLiteral("a service came up"));
    EXPECT_TRUE(WaitUntil([this] {
        return !service.calls.isEmpty() &&
               service.calls.last().body == QStringLiteral("a service came up");
    }));
}

TEST_F(ChatNotifierTest, NoNoticeWhileTheWindowIsActiveNorForOnesOwnLines)
{
    StartService();
    Activate(window);
    Say(hanako, QStringLiteral("seen at once"));
    Activate(other);
    // The other window is active again, so this line stays silent only because taro sent it.
    Say(window.client(), QStringLiteral("my own"));
    Say(hanako, QStringLiteral("while away"));
    // Calls arrive in the order the lines came: a notice for an earlier line would be first.
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(service.calls.at(0).body, QStringLiteral("while away"));
}

TEST_F(ChatNotifierTest, ClickingTheNoticeBringsTheWindowToTheFront)
{
    StartService();
    window.showMinimized();
    Say(hanako, QStringLiteral("come back"));
    ASSERT_TRUE(WaitForCalls(1));

    emit service.ActionInvoked(service.calls.at(0).id, QStringLiteral("default"));
    ASSERT_TRUE(WaitActive(window));
    EXPECT_FALSE(window.isMinimized());
}

// Coming back to the window takes the notice away; the next line in the background asks
// for a new one.
TEST_F(ChatNotifierTest, ANoticeIsWithdrawnOnceTheWindowIsActive)
{
    StartService();
    Say(hanako, QStringLiteral("while away"));
    ASSERT_TRUE(WaitForCalls(1));
    const uint shown = service.calls.at(0).id;
    EXPECT_TRUE(service.closed.isEmpty());

    Activate(window);
    ASSERT_TRUE(WaitUntil([this] { return !service.closed.isEmpty(); }));
    EXPECT_EQ(service.closed, QList<uint>{shown});

    Activate(other);
    Say(hanako, QStringLiteral("away again"));
    ASSERT_TRUE(WaitForCalls(2));
    EXPECT_EQ(service.calls.at(1).replacesId, 0u);
    EXPECT_EQ(service.closed, QList<uint>{shown});
}

// The token the service sends with a click goes with that click only, and only for the
// notice on screen.
TEST_F(ChatNotifierTest, AClickCarriesTheActivationTokenSentForItsNotice)
{
    StartService();
    // A notifier without a window, so that the token can be read straight from its signal.
    DesktopNotifier notifier(QStringLiteral("Kivo"), QStringLiteral("kivo"));
    QSignalSpy activated(&notifier, &DesktopNotifier::activated);
    notifier.show(QStringLiteral("hanako"), QStringLiteral("hi"));
    ASSERT_TRUE(WaitForCalls(1));
    const uint shown = service.calls.at(0).id;
    // Sends the token, if there is one, before the action, since the notifier must hold it when
    // the click comes. "none" stands for no signal at all, which keeps that apart from a click
    // with an empty token. Taking the signal off the spy leaves it empty for the next click.
    const auto click = [&](uint tokenFor, const QString& token) {
        if (tokenFor != 0)
            emit service.ActivationToken(tokenFor, token);
        emit service.ActionInvoked(shown, QStringLiteral("default"));
        return activated.wait() ? activated.takeFirst().at(0).toString() : QStringLiteral("none");
    };
    EXPECT_EQ(click(shown, QStringLiteral("token-1")), QStringLiteral("token-1"));
    // No token is sent this time, so an empty one proves that token-1 was used up by the first
    // click.
    EXPECT_EQ(click(0, QString()), QString());
    // If the notice shown is 41, this token is for 42 and must not be passed on.
    EXPECT_EQ(click(shown + 1, QStringLiteral("not ours")), QString());
}

} // namespace

#include "ChatNotifierTest.moc"
