#include "Files.h"
#include "MessageLog.h"
#include "Printers.h"
#include "UserFile.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

// Runs on a 256 KiB tmpfs of its own (on-small-tmpfs.sh).
namespace {

class DiskFullTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        disk = qEnvironmentVariable("KIVO_SMALL_TMPFS");
        ASSERT_FALSE(disk.isEmpty()) << "run through on-small-tmpfs.sh";
        for (const QString& name : QDir(disk).entryList(QDir::Files))
            QFile::remove(disk + QLatin1Char('/') + name);
    }
    // Takes all but a few KiB of the disk.
    void Fill()
    {
        QFile ballast(disk + QStringLiteral("/ballast"));
        ASSERT_TRUE(ballast.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'b');
        while (ballast.write(block) == block.size() && ballast.flush()) {
        }
        ballast.close();
        ballast.resize(ballast.size() - 8192);
    }

    QString disk;
};

TEST_F(DiskFullTest, AMessageLogThatDoesNotFitLeavesThePreviousOne)
{
    const QString path = disk + QStringLiteral("/chat.log");
    QString error;
    ASSERT_TRUE(MessageLog::save(path, {"before"}, &error)) << error.toStdString();
    Fill();
    const QList<QByteArray> lines(200, QByteArray(500, 'x'));
    EXPECT_FALSE(MessageLog::save(path, lines, &error));
    EXPECT_EQ(error, QStringLiteral("ストリームへの書き込みエラー"));
    EXPECT_EQ(FileBytes(path), QByteArray("before\r\n"));
    EXPECT_EQ(QDir(disk).entryList(QDir::Files), (QStringList{"ballast", "chat.log"}))
        << "no partial file is left behind";
}

TEST_F(DiskFullTest, SettingsThatDoNotFitLeaveThePreviousOnes)
{
    const QString path = disk + QStringLiteral("/KivoUser.ini");
    QString error;
    ASSERT_TRUE(
        UserFile::SaveUserFile(path, QStringLiteral("host"), QStringLiteral("taro"), &error));
    Fill();
    EXPECT_FALSE(UserFile::SaveUserFile(path, QString(20000, QLatin1Char('h')), QStringLiteral("x"),
                                        &error));
    EXPECT_EQ(error, QStringLiteral("Disk full"));
    EXPECT_EQ(FileBytes(path), QByteArray("host\r\ntaro\r\n"));
}

} // namespace
