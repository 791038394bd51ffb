/*
 * Checks how a chat is written to disk: the suffix given to a chosen name, the bytes of both
 * formats, and what a failed save leaves behind. Suffix cases are plain string comparisons run
 * from a table, while the other tests save real files in a temporary folder and read them back.
 * Several save twice to one path, because what happens to the earlier file is the point.
 */
#include "MessageLog.h"
#include "Files.h"
#include "Printers.h"
#include "ShownText.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct SuffixCase {
    const char* what;
    QString chosen;
    QString saved;
    // Cases that give no format use Shift-JIS, whose default suffix is .log; the UTF-8 cases
    // expect .txt.
    MessageLog::Format format = MessageLog::Format::ShiftJis;
};

// GoogleTest finds this overload by argument type and prints the case's description when a test
// fails.
void PrintTo(const SuffixCase& c, std::ostream* out)
{
    *out << c.what;
}

class DefaultSuffixTest : public ::testing::TestWithParam<SuffixCase> {};

// A dot anywhere in the last path component counts as a suffix, even a leading or trailing one. So
// .chat and chat. stay as they are, while my.logs/chat gains .log because its dot belongs to the
// folder.
TEST_P(DefaultSuffixTest, LooksAtTheFileNameOnly)
{
    EXPECT_EQ(MessageLog::withDefaultSuffix(GetParam().chosen, GetParam().format),
              GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DefaultSuffixTest,
    ::testing::Values(
        SuffixCase{"no dot", "/home/u/chat", "/home/u/chat.log"},
        SuffixCase{"dot in the folder only", "/home/u/my.logs/chat", "/home/u/my.logs/chat.log"},
        SuffixCase{"dot in the name", "/home/u/chat.txt", "/home/u/chat.txt"},
        SuffixCase{"hidden file", "/home/u/.chat", "/home/u/.chat"},
        SuffixCase{"name ending in a dot", "/tmp/chat.", "/tmp/chat."},
        SuffixCase{"UTF-8, no dot", "/home/u/chat", "/home/u/chat.txt", MessageLog::Format::Utf8},
        SuffixCase{"UTF-8, a name of its own", "/home/u/chat.log", "/home/u/chat.log",
                   MessageLog::Format::Utf8}));

class MessageLogTest : public ::testing::Test {
protected:
    // A failed assertion here ends this helper but not the test that called it.
    void Chmod(const QString& file, int mode)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
    }

    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("chat.log"));
    QString error;
};

// What the window shows, one message a line, for editors that read UTF-8: escapes keep a
// line break inside a message from splitting it, and nothing is cut.
TEST_F(MessageLogTest, Utf8SavesEveryLineAsShownWholeWithLf)
{
    const QByteArray longLine = "c: " + QByteArray(3 * ShownText::MaxBytes, 'x');
    const QList<QByteArray> lines{Sjis(QStringLiteral("太郎: こんにちは")), "b: two\r\nrows",
                                  longLine};
    ASSERT_TRUE(MessageLog::save(path, lines, &error, MessageLog::Format::Utf8))
        << error.toStdString();
    EXPECT_EQ(FileBytes(path), QStringLiteral("太郎: こんにちは\n").toUtf8() +
                                   "b: two\\x0d\\x0arows\n" + longLine + "\n");
}

// Shift-JIS is the default format and writes the stored bytes untouched. The pair 81 FF comes
// through unconverted, and the break inside the third message makes it fill two rows of the file.
TEST_F(MessageLogTest, SavesEveryLineAsReceivedWithCrLf)
{
    const QList<QByteArray> lines{Sjis(QStringLiteral("太郎: こんにちは")), "a: \x81\xFF broken",
                                  "b: two\r\nrows"};
    ASSERT_TRUE(MessageLog::save(path, lines, &error)) << error.toStdString();
    EXPECT_EQ(FileBytes(path), Sjis(QStringLiteral("太郎: こんにちは")) +
                                   "\r\na: \x81\xFF broken\r\nb: two\r\nrows\r\n");
}

TEST_F(MessageLogTest, AnEmptyChatSavesAnEmptyFileAndSavingAgainReplaces)
{
    ASSERT_TRUE(MessageLog::save(path, {"one", "two"}, &error));
    ASSERT_TRUE(MessageLog::save(path, {}, &error));
    EXPECT_EQ(FileBytes(path), QByteArray());
    ASSERT_TRUE(MessageLog::save(path, {"three"}, &error));
    EXPECT_EQ(FileBytes(path), QByteArray("three\r\n"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"chat.log"})
        << "no temporary file is left behind";
}

TEST_F(MessageLogTest, AFailureLeavesThePreviousFileAndSaysWhy)
{
    const QString cannotCreate = QStringLiteral("ファイル %1 を作成できません").arg(path);
    ASSERT_TRUE(MessageLog::save(path, {"kept"}, &error));

    // The folder is still writable here, so the refusal has to come from the file's own mode. The
    // mode steps need an ordinary user, since root is not held back by them.
    Chmod(path, 0444);
    EXPECT_FALSE(MessageLog::save(path, {"new"}, &error));
    EXPECT_EQ(error, cannotCreate);
    EXPECT_EQ(FileBytes(path), QByteArray("kept\r\n"));
    Chmod(path, 0644);

    // Now the file is writable and the folder is not: the save fails instead of overwriting the
    // old file in place.
    Chmod(folder.path(), 0555);
    EXPECT_FALSE(MessageLog::save(path, {"new"}, &error));
    EXPECT_EQ(error, cannotCreate);
    EXPECT_EQ(FileBytes(path), QByteArray("kept\r\n"));
    // Write access is needed again for the mkdir below and for the removal of the temporary
    // folder.
    Chmod(folder.path(), 0755);

    const QString folderInTheWay = folder.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkdir(folderInTheWay));
    EXPECT_FALSE(MessageLog::save(folderInTheWay, {"new"}, &error));
    EXPECT_EQ(error, QStringLiteral("ファイル %1 を作成できません").arg(folderInTheWay));
    EXPECT_TRUE(QFileInfo(folderInTheWay).isDir());

    const QString goneFolder = folder.filePath(QStringLiteral("gone/chat.log"));
    EXPECT_FALSE(MessageLog::save(goneFolder, {"new"}, &error));
    EXPECT_EQ(error, QStringLiteral("ファイル %1 を作成できません").arg(goneFolder));
}

// Linux has no sharing modes: a reader elsewhere does not stop the save, and keeps reading
// the file it opened.
TEST_F(MessageLogTest, AFileAnotherProcessHoldsOpenIsReplaced)
{
    ASSERT_TRUE(MessageLog::save(path, {"old"}, &error));
    // The reader reads only once the go file exists, after the save.
    const QString go = folder.filePath(QStringLiteral("go"));
    QProcess holder;
    holder.setStandardInputFile(path);
    // With sh -c the argument after the script becomes $0, here the path of the go file. cat then
    // copies standard input, which was opened on the old file.
    holder.start(QStringLiteral("sh"), {"-c", "until [ -e \"$0\" ]; do sleep 0.01; done; cat", go});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(MessageLog::save(path, {"new"}, &error)) << error.toStdString();
    EXPECT_EQ(FileBytes(path), QByteArray("new\r\n"));
    ASSERT_TRUE(WriteFile(go, {}));
    ASSERT_TRUE(holder.waitForFinished());
    EXPECT_EQ(holder.readAllStandardOutput(), QByteArray("old\r\n"));
}

TEST_F(MessageLogTest, AFullDiskIsAWriteErrorAndLeavesNoPartialFile)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    // A device is written to, not replaced, so the write meets the full disk.
    EXPECT_FALSE(MessageLog::save(QStringLiteral("/dev/full"), {QByteArray(70000, 'x')}, &error));
    // This text differs from the cannot-create message of the other failures: the device could be
    // opened, and the write failed.
    EXPECT_EQ(error, QStringLiteral("ストリームへの書き込みエラー"));
    // Replacing the target would have left a regular file at this path.
    EXPECT_FALSE(QFileInfo(QStringLiteral("/dev/full")).isFile());
}

} // namespace
