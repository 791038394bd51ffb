/*
 * Shows an ArrivalNotice in a real, active window and takes each Show event as one utterance. The
 * fixture shortens the notice's interval, and an event filter collects the notice's accessible
 * name at every Show, so the tests compare whole sequences of spoken lines. Bursts, leaving the
 * window and over-long lines go in through announce(), while the cutting and escaping of text is
 * checked apart, on the static spokenOf().
 */
#include "ArrivalNotice.h"
#include "Printers.h"
#include "Waits.h"

#include <QEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>

namespace {

// What a screen reader is given: the notice's name each time it shows.
class Spoken : public QObject {
public:
    explicit Spoken(ArrivalNotice& notice)
        : m_notice(notice)
    {
        // An event filter runs before the watched object's own handler, so a name set only in
        // reply to the Show event would be recorded too late.
        notice.installEventFilter(this);
    }
    QStringList names;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            names.append(m_notice.accessibleName());
        // False passes the event on; true would keep it from the notice.
        return false;
    }

private:
    ArrivalNotice& m_notice;
};

// A window, shown and active, and its notice.
class ArrivalNoticeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Activate(window);
        notice->setInterval(ShortInterval);
    }
    static void Activate(QWidget& widget)
    {
        widget.show();
        widget.activateWindow();
        ASSERT_TRUE(WaitActive(widget));
    }

    static constexpr std::chrono::milliseconds ShortInterval{50};

    // The order of these members matters: the notice needs the window and spoken needs the notice.
    // Destruction runs backwards, so the filter goes before the window does.
    QWidget window;
    ArrivalNotice* notice = new ArrivalNotice(window); // the window's
    Spoken spoken{*notice};
};

// Within one turn of the event loop no interval can end, however long the turn takes.
TEST_F(ArrivalNoticeTest, ABurstIsTheFirstAtOnceThenTheLatestWhenTheIntervalIsOver)
{
    for (int n = 0; n < 1000; ++n)
        notice->announce(QStringLiteral("line %1").arg(n));
    EXPECT_EQ(spoken.names, QStringList{QStringLiteral("line 0")});
    ASSERT_TRUE(WaitUntil([&] { return spoken.names.size() >= 2; }));

    // Whatever else came of the burst would come before this.
    notice->announce(QStringLiteral("after"));
    ASSERT_TRUE(WaitUntil([&] { return spoken.names.last() == QStringLiteral("after"); }));
    EXPECT_EQ(spoken.names, (QStringList{QStringLiteral("line 0"), QStringLiteral("line 999"),
                                         QStringLiteral("after")}));
}

TEST_F(ArrivalNoticeTest, WhatIsHeldBackIsDroppedOnceTheWindowIsLeft)
{
    // In an hour's interval the held line cannot come due during the test, so only leaving the
    // window can account for its absence. "back" being spoken at once shows that the interval
    // ended with the visit too.
    notice->setInterval(std::chrono::hours(1));
    notice->announce(QStringLiteral("first"));
    notice->announce(QStringLiteral("held"));
    QWidget other;
    Activate(other);
    Activate(window);
    notice->announce(QStringLiteral("back"));
    EXPECT_EQ(spoken.names, (QStringList{QStringLiteral("first"), QStringLiteral("back")}));
}

TEST_F(ArrivalNoticeTest, AHugeLineIsSpokenCut)
{
    notice->announce(QString(30000, QLatin1Char('a')));
    ASSERT_EQ(spoken.names.size(), 1);
    EXPECT_EQ(spoken.names[0].size(), ArrivalNotice::TextLength);
    EXPECT_TRUE(spoken.names[0].endsWith(QStringLiteral("…")));
}

TEST(ArrivalNoticeText, IsShortWithControlsVisible)
{
    struct Case {
        const char* what;
        QString text;
        QString spoken;
    };
    const QString full(ArrivalNotice::TextLength, QLatin1Char('a'));
    // The ellipsis counts towards TextLength. A control character counts as its escape: TextLength
    // - 1 letters and one \x1b would fit as typed, but the escape takes four places, three too
    // many, so the text is cut.
    const QString cut = full.left(ArrivalNotice::TextLength - 1) + QStringLiteral("…");
    for (const Case& c : {
             Case{"Japanese as it is", QStringLiteral("鈴木: こんにちは"),
                  QStringLiteral("鈴木: こんにちは")},
             Case{"controls", QStringLiteral("a: \x1b[2J\r\nb"),
                  QStringLiteral("a: \\x1b[2J\\x0d\\x0ab")},
             Case{"a pane line, already visible", QStringLiteral("a: \\x1b"),
                  QStringLiteral("a: \\x1b")},
             Case{"as long as it may be", full, full},
             Case{"longer", full + u'b', cut},
             Case{"controls count as they are shown",
                  full.left(ArrivalNotice::TextLength - 1) + u'\x1b', cut},
         }) {
        EXPECT_EQ(ArrivalNotice::spokenOf(c.text), c.spoken) << c.what;
    }
}

} // namespace
