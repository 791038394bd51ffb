#include "Files.h"
#include "MessageHistory.h"
#include "MessageLog.h"
#include "Printers.h"
#include "UserFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/statvfs.h>

// Runs on a 256 KiB tmpfs of its own (on-small-tmpfs.sh).
namespace {

class DiskFullTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        disk = qEnvironmentVariable("KIVO_SMALL_TMPFS");
        ASSERT_FALSE(disk.isEmpty()) << "run through on-small-tmpfs.sh";
        // Removes what an earlier test left, above all its ballast, which would make the first
        // save fail.
        for (const QString& name : QDir(disk).entryList(QDir::Files))
            QFile::remove(disk + QLatin1Char('/') + name);
    }
    // Takes all but a few KiB of the disk.
    void Fill()
    {
        QFile ballast(disk + QStringLiteral("/ballast"));
        ASSERT_TRUE(ballast.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'b');
        // The flush matters: QFile buffers writes, so a full disk may only show when the buffer is
        // handed to the system.
        while (ballast.write(block) == block.size() && ballast.flush()) {
        }
        ballast.close();
        // Gives 8192 bytes back, so that a later write can start and then fail part of the way.
        ballast.resize(ballast.size() - 8192);
    }

    // Lines of 1 KB into a history whose temporary file is on the small disk, which is filled
    // before line fillAt when given; how many times the history told its file stopped.
    int Flood(MessageHistory& history, QList<QByteArray>& lines, int count, int fillAt = -1)
    {
        const QByteArray oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", disk.toLocal8Bit());
        int told = 0;
        for (int n = 0; n < count; ++n) {
            if (n == fillAt)
                Fill();
            lines.append(QByteArray::number(n) + ": " + QByteArray(1000, 'x'));
            told += history.append(lines.last(), QDateTime::currentDateTime()).spillStopped;
        }
        qputenv("TMPDIR", oldTemp);
        return told;
    }

    QString disk;
};

TEST_F(DiskFullTest, AMessageLogThatDoesNotFitLeavesThePreviousOne)
{
    const QString path = disk + QStringLiteral("/chat.log");
    QString error;
    ASSERT_TRUE(MessageLog::save(path, {"before"}, &error)) << error.toStdString();
    Fill();
    // With line ends this is 200 * 502 = 100400 bytes, far beyond the 8 KiB left.
    const QList<QByteArray> lines(200, QByteArray(500, 'x'));
    EXPECT_FALSE(MessageLog::save(path, lines, &error));
    EXPECT_EQ(error, QStringLiteral("ストリームへの書き込みエラー"));
    EXPECT_EQ(FileBytes(path), QByteArray("before\r\n"));
    EXPECT_EQ(QDir(disk).entryList(QDir::Files), (QStringList{"ballast", "chat.log"}))
        << "no partial file is left behind";
}

// Another program fills the disk while the chat's temporary file is in use: told once with the
// system's reason, the lines that fit in neither place counted, and the save holds every other
// line in order.
TEST_F(DiskFullTest, AHistoryWhoseDiskFillsMeanwhileCountsWhatItLoses)
{
    QTemporaryDir saveFolder; // on the machine's disk
    MessageHistory history(MessageHistory::Bounds{2, 1024 * 1024});
    QList<QByteArray> lines;
    EXPECT_EQ(Flood(history, lines, 40, 3), 1);
    EXPECT_EQ(history.spillStop().cause, MessageHistory::SpillStop::Cause::Failed);
    EXPECT_EQ(history.spillStop().reason, qt_error_string(ENOSPC));
    ASSERT_GT(history.lost(), 0);
    EXPECT_EQ(history.size(), 40);

    const QString path = saveFolder.filePath(QStringLiteral("chat.log"));
    QString error;
    ASSERT_TRUE(MessageLog::saveSession(path, history, &error)) << error.toStdString();
    const qsizetype spilled = 40 - 2 - history.lost();
    EXPECT_GE(spilled, 1) << "the line spilled before the disk filled";
    QByteArray expected;
    for (const QByteArray& line : lines.first(spilled) + lines.sliced(38))
        expected += line + "\r\n";
    EXPECT_TRUE(FileBytes(path) == expected);
}

// A flood that would fill the disk: the temporary file takes it down to a tenth free, no
// further, and the lines beyond are counted as lost.
TEST_F(DiskFullTest, AHistoryLeavesATenthOfItsDiskFree)
{
    QTemporaryDir saveFolder; // on the machine's disk
    MessageHistory history(MessageHistory::Bounds{2, 1024 * 1024});
    QList<QByteArray> lines;
    EXPECT_EQ(Flood(history, lines, 400), 1);
    EXPECT_EQ(history.spillStop().cause, MessageHistory::SpillStop::Cause::FreeSpace);
    EXPECT_EQ(history.spillStop().freePercent, 10);

    struct statvfs state {};
    ASSERT_EQ(::statvfs(QFile::encodeName(disk).constData(), &state), 0);
    const qint64 block = qint64(state.f_frsize);
    const qint64 free = qint64(state.f_bavail) * block;
    const qint64 tenth = qint64(state.f_blocks) * block / 10;
    EXPECT_GE(free, tenth);
    EXPECT_LT(free, tenth + 2 * block) << "the rest of the disk was used";

    const qsizetype spilled = 400 - 2 - history.lost();
    const QString path = saveFolder.filePath(QStringLiteral("chat.log"));
    QString error;
    ASSERT_TRUE(MessageLog::saveSession(path, history, &error)) << error.toStdString();
    QByteArray expected;
    for (const QByteArray& line : lines.first(spilled) + lines.sliced(398))
        expected += line + "\r\n";
    EXPECT_TRUE(FileBytes(path) == expected);
}

TEST_F(DiskFullTest, SettingsThatDoNotFitLeaveThePreviousOnes)
{
    const QString path = disk + QStringLiteral("/KivoUser.ini");
    QString error;
    ASSERT_TRUE(
        UserFile::SaveUserFile(path, QStringLiteral("host"), QStringLiteral("taro"), &error));
    Fill();
    // A host of 20000 characters can't fit into the 8 KiB that Fill leaves.
    EXPECT_FALSE(UserFile::SaveUserFile(path, QString(20000, QLatin1Char('h')), QStringLiteral("x"),
                                        &error));
    EXPECT_EQ(error, QStringLiteral("Disk full"));
    EXPECT_EQ(FileBytes(path), QByteArray("host\r\ntaro\r\n"));
}

} // namespace
