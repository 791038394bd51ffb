/*
 * Checks against real timers how repeated events are folded: the first of a text is let through,
 * later ones are counted, and a signal tells the count when the window ends. The tests make their
 * calls without running the event loop, so no window ends between them, and then wait for the
 * signal or for the watch list to empty.
 */
#include "RepeatFolder.h"
#include "Printers.h"
#include "Waits.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Windows end only when the event loop runs, so the calls between two waits all fall into
// one window whatever the machine's speed.
constexpr std::chrono::milliseconds Window{50};
const QString Refused = QStringLiteral("接続数が上限(100)に達したため、接続を拒否しました。");
const QString Reset = QStringLiteral("サーバー　クライアントエラー　reset");

using Fold = QPair<QString, quint64>;

// Turns each recorded signal into its text and count, so that a whole sequence can be compared at
// once.
QList<Fold> Folds(QSignalSpy& spy)
{
    QList<Fold> folds;
    for (const QList<QVariant>& call : spy)
        folds.append({call[0].toString(), call[1].toULongLong()});
    return folds;
}

TEST(RepeatFolder, ReportsTheFirstAndCountsIdenticalOnesUntilTheWindowEnds)
{
    RepeatFolder folder(Window);
    QSignalSpy folded(&folder, &RepeatFolder::folded);
    EXPECT_TRUE(folder.admit(Refused));
    EXPECT_TRUE(folder.admit(Reset)) << "another text is a first of its own";
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(folder.admit(Refused));
    EXPECT_EQ(folder.pending(Refused), 3u);
    // The first event is not counted as pending, so this text has nothing to fold and no signal
    // comes for it below.
    EXPECT_EQ(folder.pending(Reset), 0u);

    // This wait runs the event loop, and only now can the window end.
    ASSERT_TRUE(folded.wait(5000));
    EXPECT_EQ(Folds(folded), QList<Fold>({{Refused, 3}}));
    EXPECT_EQ(folder.pending(Refused), 0u);
}

TEST(RepeatFolder, RepeatsThatGoOnGiveOneLinePerWindowAndAQuietWindowEndsTheFold)
{
    RepeatFolder folder(Window);
    QSignalSpy folded(&folder, &RepeatFolder::folded);
    ASSERT_TRUE(folder.admit(Reset));
    // A window that had repeats is followed by another, so the next event is still held back. The
    // count starts afresh each time, which gives 1, 2, 3 and not 1, 3, 6.
    for (int window = 1; window <= 3; ++window) {
        for (int i = 0; i < window; ++i)
            EXPECT_FALSE(folder.admit(Reset)) << "window " << window;
        ASSERT_TRUE(WaitUntil([&] { return folded.size() == window; }, 5000));
    }
    EXPECT_EQ(Folds(folded), QList<Fold>({{Reset, 1}, {Reset, 2}, {Reset, 3}}));

    // No repeats come during this wait, so the open window ends empty and the text is forgotten.
    ASSERT_TRUE(WaitUntil([&] { return folder.watched() == 0; }, 5000));
    EXPECT_EQ(folded.size(), 3) << "a window without repeats tells nothing";
    EXPECT_TRUE(folder.admit(Reset)) << "after a quiet window the next one is a first again";
}

TEST(RepeatFolder, FoldedEventNamesTheEventAndTheCount)
{
    EXPECT_EQ(RepeatFolder::foldedEvent(Refused, 102),
              Refused + QStringLiteral("（同じエラー 102 件）"));
}

// Texts come from a small set (socket errors and the refusal); past the bound nothing is
// held back rather than anything lost.
TEST(RepeatFolder, EventsPastTheWatchBoundAreReported)
{
    RepeatFolder folder(Window);
    // Distinct texts fill the watch list up to its bound; none leaves it, because the event loop
    // does not run here.
    for (int i = 0; i < RepeatFolder::MaxWatched; ++i)
        ASSERT_TRUE(folder.admit(QString::number(i)));
    EXPECT_TRUE(folder.admit(QStringLiteral("one more")));
    // The second time is let through as well, since the text was never watched. "0" still has its
    // place and is held back.
    EXPECT_TRUE(folder.admit(QStringLiteral("one more")));
    EXPECT_FALSE(folder.admit(QStringLiteral("0")));
}

} // namespace
