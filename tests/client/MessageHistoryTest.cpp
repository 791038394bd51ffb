/*
 * Checks that a history keeps its newest lines in memory, moves older ones to a temporary file and
 * still saves the session in order. Expected files come from saving a plain list of the same
 * lines, so a difference points at the history and not at the format. The first tests stay within
 * the file's bounds; the parameterized one makes the file stop and checks what is told, what is
 * counted as lost and what the save still holds. TMPDIR decides where the file goes, so a test has
 * to set it before lines leave memory.
 */
#include "MessageHistory.h"
#include "Files.h"
#include "MessageLog.h"
#include "Printers.h"
#include "ShownText.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Lines of every kind a peer sends: Japanese, line breaks and NUL inside, empty, longer
// than the pane shows.
QList<QByteArray> Chat(int count)
{
    QList<QByteArray> lines;
    for (int n = 0; n < count; ++n) {
        // The kinds take turns, so both the part in memory and the part in the file get a mix of
        // them. The number or letter taken from n tells lines of one kind apart, which would show
        // a swap.
        switch (n % 4) {
        case 0:
            lines.append(Sjis(QStringLiteral("太郎: こんにちは %1").arg(n)));
            break;
        case 1:
            lines.append("eve: two\r\nrows\0nul" + QByteArray::number(n));
            break;
        case 2:
            lines.append(QByteArray());
            break;
        default:
            lines.append("long: " + QByteArray(2 * ShownText::MaxBytes, char('a' + n % 26)));
        }
    }
    return lines;
}

// Each line gets its own second, so a time attached to the wrong line shows up as a mismatch.
QDateTime Time(int n)
{
    return QDateTime(QDate(2026, 12, 15), QTime(9, 0)).addSecs(n);
}

// Two folders are used so that the saves do not turn up in TempFiles(), which lists the one TMPDIR
// points to.
class MessageHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("TMPDIR", m_oldTemp); }

    QStringList TempFiles() { return QDir(temp.path()).entryList(QDir::Files); }
    // Saves to the same path each time, so one call's file takes the place of the one before; the
    // bytes are returned for comparing.
    QByteArray Saved(const MessageHistory& history, MessageLog::Format format)
    {
        const QString path = folder.filePath(QStringLiteral("chat"));
        QString error;
        EXPECT_TRUE(MessageLog::saveSession(path, history, &error, format)) << error.toStdString();
        return FileBytes(path);
    }
    // The reference for Saved(): the same lines saved from a plain list, with no bounds and no
    // temporary file involved.
    QByteArray SavedList(const QList<QByteArray>& lines, MessageLog::Format format)
    {
        const QString path = folder.filePath(QStringLiteral("list"));
        QString error;
        EXPECT_TRUE(MessageLog::save(path, lines, &error, format)) << error.toStdString();
        return FileBytes(path);
    }

    QTemporaryDir temp;
    QTemporaryDir folder;

private:
    QByteArray m_oldTemp;
};

// Both formats save exactly what a history in memory would: nothing lost, nothing reordered.
TEST_F(MessageHistoryTest, KeepsTheNewestLinesAndSavesEveryLineInOrder)
{
    const QList<QByteArray> lines = Chat(23);
    {
        MessageHistory history(MessageHistory::Bounds{5, 1024 * 1024});
        qsizetype forgotten = 0;
        for (int n = 0; n < lines.size(); ++n) {
            forgotten += history.append(lines[n], Time(n)).forgotten;
        }
        EXPECT_EQ(forgotten, 18);
        EXPECT_EQ(history.size(), 23);
        EXPECT_EQ(history.lost(), 0);
        EXPECT_EQ(history.kept(), lines.sliced(18));
        EXPECT_EQ(history.keptTimes(),
                  (QList<QDateTime>{Time(18), Time(19), Time(20), Time(21), Time(22)}));
        QList<QDateTime> times; // those of the temporary file's lines as well
        history.forEachLine([&](QByteArrayView, const QDateTime& received) {
            times.append(received);
            return true;
        });
        // An assertion that stops the test, since the loop below pairs the times with line numbers
        // by position.
        ASSERT_EQ(times.size(), 23);
        for (int n = 0; n < times.size(); ++n)
            EXPECT_EQ(times[n], Time(n)) << n;
        for (const MessageLog::Format format :
             {MessageLog::Format::ShiftJis, MessageLog::Format::Utf8}) {
            const QByteArray saved = Saved(history, format);
            EXPECT_TRUE(saved == SavedList(lines, format)) << int(format);
        }
        // Lines that leave memory after a save are appended behind the ones before.
        history.append("late", Time(23));
        EXPECT_TRUE(Saved(history, MessageLog::Format::ShiftJis) ==
                    SavedList(lines + QList<QByteArray>{"late"}, MessageLog::Format::ShiftJis));
    }
    EXPECT_TRUE(TempFiles().isEmpty()) << "the temporary file never has a name";
}

// However long the lines, memory holds the byte bound, or the newest line alone.
TEST_F(MessageHistoryTest, TheByteBoundKeepsFewerLongLines)
{
    // The line bound of 1000 is out of reach, so the 100 bytes decide. Two lines of 40 make 80 and
    // fit; a third makes 120, so from n = 2 on each append drops one.
    MessageHistory history(MessageHistory::Bounds{1000, 100});
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(history.append(QByteArray(40, char('0' + n)), Time(n)).forgotten, n < 2 ? 0 : 1);
    EXPECT_EQ(history.kept(), (QList<QByteArray>{QByteArray(40, '3'), QByteArray(40, '4')}));
    // 500 bytes exceed the bound on their own. Both older lines go, but the newest stays, so
    // memory is never empty after an append.
    EXPECT_EQ(history.append(QByteArray(500, 'x'), Time(5)).forgotten, 2);
    EXPECT_EQ(history.kept(), QList<QByteArray>{QByteArray(500, 'x')});
    EXPECT_EQ(history.size(), 6);
    QByteArray all;
    for (int n = 0; n < 5; ++n)
        all += QByteArray(40, char('0' + n)) + "\r\n";
    EXPECT_TRUE(Saved(history, MessageLog::Format::ShiftJis) ==
                all + QByteArray(500, 'x') + "\r\n");
}

// Where the temporary file stops taking lines.
struct StopCase {
    const char* name;
    // In order: lines in memory, bytes in memory, bytes in the temporary file, percentage of the
    // disk to leave free. Cases that give two values leave the last two at their defaults.
    MessageHistory::Bounds bounds;
    bool folderIsAFile; // a file stands where the temporary folder should be
    MessageHistory::SpillStop::Cause cause;
    qsizetype spilled; // lines in the file when it stopped
};

void PrintTo(const StopCase& stopCase, std::ostream* out)
{
    *out << stopCase.name;
}

// The fixture is already a ::testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class SpillStopTest : public MessageHistoryTest, public ::testing::WithParamInterface<StopCase> {};

// Told once, every line that leaves memory from then on counted as lost, and the save holds
// the rest in order.
TEST_P(SpillStopTest, IsToldOnceAndCountsWhatIsLost)
{
    const StopCase& stopCase = GetParam();
    QString tempFolder = temp.path();
    // No file can be created below a path that is itself a file. TMPDIR is changed before the
    // history exists, and TearDown() puts the old value back.
    if (stopCase.folderIsAFile) {
        tempFolder = temp.filePath(QStringLiteral("file"));
        ASSERT_TRUE(WriteFile(tempFolder, "x"));
        qputenv("TMPDIR", tempFolder.toLocal8Bit());
    }
    MessageHistory history(stopCase.bounds);
    QList<QByteArray> lines;
    int told = 0;
    for (int n = 0; n < 10; ++n) {
        lines.append("line " + QByteArray::number(n));
        // spillStopped adds 1 when true, so the sum shows how many appends reported the stop.
        told += history.append(lines.last(), Time(n)).spillStopped;
    }
    EXPECT_EQ(told, 1);
    const MessageHistory::SpillStop& stop = history.spillStop();
    EXPECT_EQ(stop.cause, stopCase.cause);
    EXPECT_EQ(stop.folder, tempFolder);
    // Only a failed write comes with a reason; reaching a bound is explained by the numbers
    // checked below.
    EXPECT_EQ(stop.reason.isEmpty(), stopCase.cause != MessageHistory::SpillStop::Cause::Failed)
        << stop.reason.toStdString();
    EXPECT_EQ(stop.spillBytes, stopCase.bounds.spillBytes);
    EXPECT_EQ(stop.freePercent, stopCase.bounds.freePercent);
    // Two of the ten lines stay in memory, so eight leave it. A file bound of 66 bytes takes
    // exactly three records of 22, and five lines are lost; a bound of 21 is one byte short of a
    // single record, and all eight are lost.
    EXPECT_EQ(history.lost(), 8 - stopCase.spilled);
    EXPECT_EQ(history.size(), 10);
    EXPECT_TRUE(
        Saved(history, MessageLog::Format::ShiftJis) ==
        SavedList(lines.first(stopCase.spilled) + lines.sliced(8), MessageLog::Format::ShiftJis));
}

// "line n" goes to the file as 8 bytes of length, 8 of its time and its 6 bytes.
INSTANTIATE_TEST_SUITE_P(Causes, SpillStopTest,
                         ::testing::Values(StopCase{"FolderIsAFile",
                                                    {2, 1024 * 1024},
                                                    true,
                                                    MessageHistory::SpillStop::Cause::Failed,
                                                    0},
                                           StopCase{"SizeBoundOfThreeLines",
                                                    {2, 1024 * 1024, 3 * 22},
                                                    false,
                                                    MessageHistory::SpillStop::Cause::SizeBound,
                                                    3},
                                           StopCase{"SizeBoundBelowOneLine",
                                                    {2, 1024 * 1024, 21},
                                                    false,
                                                    MessageHistory::SpillStop::Cause::SizeBound,
                                                    0},
                                           StopCase{"WholeDiskToBeLeftFree",
                                                    {2, 1024 * 1024, 1024 * 1024, 100},
                                                    false,
                                                    MessageHistory::SpillStop::Cause::FreeSpace,
                                                    0}),
                         [](const ::testing::TestParamInfo<StopCase>& param) {
                             // GoogleTest makes this part of the test's name, so the case names
                             // keep to letters and digits without spaces.
                             return std::string(param.param.name);
                         });

} // namespace
