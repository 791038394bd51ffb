/*
 * Checks reading and writing of the two-line settings file, address first and user ID second, and
 * the choice of which file to use. UserFileTest gives its tests a path in a fresh folder where no
 * file exists until a test makes one. The reading tables cover line ends, CP932 text and overlong
 * lines, and further tests cover files that cannot be opened or written. UserSettingsTest then
 * lays out a program folder and a configuration folder, asks UserSettings for its paths, saves,
 * and asks again. Several tests take permissions away, so they need a user whom permission bits
 * bind, which root is not.
 */
#include "UserFile.h"
#include "Files.h"
#include "Printers.h"
#include "UserSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

class UserFileTest : public ::testing::Test {
protected:
    // Returns the path so that the call can stand directly as the file argument of GetUserFile.
    QString Write(const QByteArray& content)
    {
        EXPECT_TRUE(WriteFile(path, content));
        return path;
    }
    QByteArray Bytes() { return FileBytes(path); }

    QTemporaryDir folder;
    // Initialised from folder, so it must stay declared after it. Nothing is created here; the
    // missing-file test depends on that.
    QString path = folder.filePath(QStringLiteral("KivoUser.ini"));
};

struct ReadCase {
    const char* what;
    QByteArray content;
    QString address;
    QString userID;
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.what;
}

// Joins the file helpers of UserFileTest with GetParam. TestWithParam would not do as the second
// base, since it brings in ::testing::Test once more.
class GetUserFileTest : public UserFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(GetUserFileTest, ReadsTheFirstTwoLines)
{
    QString address;
    QString userID;
    QString error;
    UserFile::GetUserFile(Write(GetParam().content), address, userID, &error);
    // Missing or empty lines are no error: an empty file gives two empty strings and no message.
    EXPECT_EQ(error, QString());
    EXPECT_EQ(address, GetParam().address);
    EXPECT_EQ(userID, GetParam().userID);
}

// LF alone ends a line and CR is dropped wherever it stands, so "host\rtaro\r" is the single line
// "hosttaro" with no user ID. Blanks and tabs are part of the value.
INSTANTIATE_TEST_SUITE_P(
    Files, GetUserFileTest,
    ::testing::Values(ReadCase{"CR LF", "192.168.0.5\r\ntaro\r\n", "192.168.0.5", "taro"},
                      ReadCase{"LF", "192.168.0.5\ntaro\n", "192.168.0.5", "taro"},
                      ReadCase{"no line end at the end", "host\ntaro", "host", "taro"},
                      ReadCase{"lone CRs are dropped", "host\rtaro\r", "hosttaro", ""},
                      ReadCase{"one line", "host\r\n", "host", ""}, ReadCase{"empty", "", "", ""},
                      ReadCase{"after line 2 is ignored", "a\nb\nc\nd\n", "a", "b"},
                      ReadCase{"blanks kept", " a b \r\n\tt a r o \r\n", " a b ", "\tt a r o "},
                      ReadCase{"Japanese in CP932",
                               "\x83\x54\x81\x5B\x83\x6F\x81\x5B\r\n\x91\xBE\x98\x59\r\n",
                               QStringLiteral("サーバー"), QStringLiteral("太郎")},
                      ReadCase{"empty first line", "\r\ntaro\r\n", "", "taro"}));

// A line past MaxLineBytes reads as its head, never halving a character, and the next line
// is still read.
const QByteArray Kanji = "\x91\xBE"; // 太
// A line exactly at the bound. Its letters take one byte each, so positions in it count both bytes
// and characters.
const QByteArray Full(UserFile::MaxLineBytes, 'a');

// The bound counts kept bytes, so dropped CRs do not use it up. After MaxLineBytes - 1 letters one
// byte is left and a two-byte kanji is dropped whole; after MaxLineBytes - 2 the first of the
// three kanji fits exactly and the other two are cut. The last case shows that line two has the
// same bound.
INSTANTIATE_TEST_SUITE_P(
    LongLines, GetUserFileTest,
    ::testing::Values(
        ReadCase{"exactly the bound", Full + "\nid", QString::fromLatin1(Full), "id"},
        ReadCase{"one byte over", Full + "b\nid", QString::fromLatin1(Full), "id"},
        ReadCase{"CRs do not count", Full.first(10) + "\r\r" + Full.sliced(10) + "\r\nid",
                 QString::fromLatin1(Full), "id"},
        ReadCase{"a kanji across the bound is left out",
                 Full.first(UserFile::MaxLineBytes - 1) + Kanji.repeated(3) + "\nid",
                 QString::fromLatin1(Full.first(UserFile::MaxLineBytes - 1)), "id"},
        ReadCase{"a kanji ending at the bound is kept",
                 Full.first(UserFile::MaxLineBytes - 2) + Kanji.repeated(3) + "\nid",
                 QString::fromLatin1(Full.first(UserFile::MaxLineBytes - 2)) + QStringLiteral("太"),
                 "id"},
        ReadCase{"a long user ID, no line end", "host\n" + Full + Full, QStringLiteral("host"),
                 QString::fromLatin1(Full)}));

// 64 MiB without a line end, then the user ID: read in chunks, never kept whole.
TEST_F(UserFileTest, AHugeLineReadsAsItsHeadAndTheNextLineStillReads)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written 64 times, so the test itself holds one MiB rather than the whole line.
    const QByteArray block(1024 * 1024, 'h');
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(file.write(block), block.size());
    file.write("\r\ntaro\r\n");
    // Closing flushes what QFile still buffers; without it the reader could miss the last line.
    file.close();
    QString address;
    QString userID;
    QString error;
    UserFile::GetUserFile(path, address, userID, &error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(address, QString(UserFile::MaxLineBytes, QLatin1Char('h')));
    EXPECT_EQ(userID, QStringLiteral("taro"));
}

TEST_F(UserFileTest, AVeryLargeFileIsReadOnlyUpToLineTwo)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("host\r\ntaro\r\n");
    // Holds no line end, so what follows line two is one run of 64 MiB, which must neither change
    // the two values nor raise an error.
    const QByteArray junk(1024 * 1024, '\xFF');
    for (int i = 0; i < 64; ++i)
        file.write(junk);
    file.close();
    QString address;
    QString userID;
    QString error;
    UserFile::GetUserFile(path, address, userID, &error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(address, QStringLiteral("host"));
    EXPECT_EQ(userID, QStringLiteral("taro"));
}

TEST_F(UserFileTest, NoFileLeavesEverythingUntouched)
{
    // A value set beforehand tells "left alone" from "cleared", which an empty string could not.
    QString address = QStringLiteral("kept");
    QString userID;
    QString error;
    UserFile::GetUserFile(path, address, userID, &error);
    EXPECT_EQ(address, QStringLiteral("kept"));
    EXPECT_TRUE(error.isEmpty());
}

// A settings file that cannot be opened is as good as none: nothing to report.
struct UnopenableCase {
    const char* what;
    // Puts the obstacle at the given path. It returns nothing, as GoogleTest's ASSERT macros
    // require; a failed one leaves the function, not the test that called it.
    std::function<void(const QString& path)> make;
};

void PrintTo(const UnopenableCase& c, std::ostream* out)
{
    *out << c.what;
}

class UnopenableUserFileTest : public UserFileTest,
                               public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenableUserFileTest, IsSilentAndLeavesTheOutputsUntouched)
{
    GetParam().make(path);
    QString address = QStringLiteral("kept");
    QString userID;
    QString error;
    UserFile::GetUserFile(path, address, userID, &error);
    // Neither an error nor a changed address: the caller cannot tell this from a missing file and
    // keeps its defaults.
    EXPECT_EQ(error, QString());
    EXPECT_EQ(address, QStringLiteral("kept"));
    EXPECT_TRUE(userID.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnopenableUserFileTest,
    ::testing::Values(UnopenableCase{"no read permission",
                                     [](const QString& path) {
                                         ASSERT_TRUE(WriteFile(path, "host\r\ntaro\r\n"));
                                         // The file is written first and locked afterwards, so its
                                         // content is valid and the missing permission is the sole
                                         // obstacle.
                                         ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0),
                                                   0);
                                     }},
                      UnopenableCase{"a folder of that name",
                                     [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }},
                      UnopenableCase{
                          "a pipe nobody writes to", [](const QString& path) {
                              // Opening a pipe for reading normally blocks until a writer appears,
                              // so a reader that simply opened the path would hang here instead of
                              // failing.
                              ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                          }}));

TEST_F(UserFileTest, SaveWritesTwoCrLfLinesInCp932AndReadsBack)
{
    QString error;
    ASSERT_TRUE(
        UserFile::SaveUserFile(path, QStringLiteral("サーバー"), QStringLiteral("太郎 "), &error))
        << error.toStdString();
    // The blank after the name is saved as it is, since reading keeps blanks too.
    EXPECT_EQ(Bytes(), QByteArray("\x83\x54\x81\x5B\x83\x6F\x81\x5B\r\n\x91\xBE\x98\x59 \r\n"));
    QString address;
    QString userID;
    UserFile::GetUserFile(path, address, userID, &error);
    EXPECT_EQ(address, QStringLiteral("サーバー"));
    EXPECT_EQ(userID, QStringLiteral("太郎 "));

    // The second save is much shorter, 6 bytes after 17, so a tail left over from the first would
    // show.
    ASSERT_TRUE(UserFile::SaveUserFile(path, QStringLiteral("b"), QStringLiteral("c"), &error));
    EXPECT_EQ(Bytes(), QByteArray("b\r\nc\r\n"));
}

TEST_F(UserFileTest, AWriteProtectedFileIsNotReplaced)
{
    Write("old\r\nvalues\r\n");
    // The folder stays writable, so putting a new file in place of the old one would be possible.
    // The save must respect the file's own mode and refuse.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    QString error;
    EXPECT_FALSE(UserFile::SaveUserFile(path, QStringLiteral("new"), QStringLiteral("x"), &error));
    EXPECT_EQ(error, QStringLiteral("File access denied"));
    EXPECT_EQ(Bytes(), QByteArray("old\r\nvalues\r\n"));
}

TEST_F(UserFileTest, AWriteProtectedFolderLeavesTheFileAsItWas)
{
    Write("old\r\nvalues\r\n");
    // The reverse case: the file is writable, but nothing can be created or renamed in its folder.
    // The mode is put back at the end because QTemporaryDir must be able to remove the content.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0555), 0);
    QString error;
    EXPECT_FALSE(UserFile::SaveUserFile(path, QStringLiteral("new"), QStringLiteral("x"), &error));
    EXPECT_EQ(error, QStringLiteral("File access denied"));
    EXPECT_EQ(Bytes(), QByteArray("old\r\nvalues\r\n"));
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
}

// Where the settings live, with the program's folder writable or not: the table gives the
// files there are, the file read, the file written and the one shown as in use.
enum class Where { Program, User };

struct PlaceCase {
    const char* what;
    bool programFolderWritable;
    QByteArray adminFile; // beside the program; null: none
    QByteArray userFile;  // in the configuration folder; null: none
    // Where reading looks: the user's file if the program folder is read-only and that file
    // exists, otherwise the one beside the program, even when there is none.
    Where read;
    // Depends on the program folder alone: beside the program if it is writable, in the
    // configuration folder if not.
    Where write;
    // Differs from read in one case: with a read-only program folder and no files, it is the
    // user's file, the one a save would create.
    Where inUse;
    QString address; // what reading finds
};

void PrintTo(const PlaceCase& c, std::ostream* out)
{
    *out << c.what;
}

class UserSettingsTest : public ::testing::TestWithParam<PlaceCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(program));
        // Tests for null, not for empty: QByteArray() means no file, while an empty literal would
        // create an empty one.
        if (!GetParam().adminFile.isNull()) {
            ASSERT_TRUE(WriteFile(Path(Where::Program), GetParam().adminFile));
        }
        if (!GetParam().userFile.isNull()) {
            // Made just for the cases that have a user's file. In the others the folder and its
            // parent are missing, and save has to create both.
            ASSERT_TRUE(QDir().mkpath(config));
            ASSERT_TRUE(WriteFile(Path(Where::User), GetParam().userFile));
        }
        if (!GetParam().programFolderWritable) {
            // Comes last, because the administrator's file could no longer be created in a locked
            // folder.
            ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0555), 0);
        }
    }
    // Runs after a failed assertion as well, so the temporary folder can be removed whatever the
    // test did.
    void TearDown() override { ::chmod(QFile::encodeName(program).constData(), 0755); }

    QString Path(Where where) const
    {
        return (where == Where::Program ? program : config) + QStringLiteral("/KivoUser.ini");
    }

    QTemporaryDir root;
    QString program = root.filePath(QStringLiteral("bin"));
    QString config = root.filePath(QStringLiteral("config/Kivo")); // its parent too is missing
    // Built from the two paths above, which are built from root, so the four members must keep
    // this order. The folders do not exist yet at this point; SetUp makes them.
    UserSettings settings{program, config};
};

TEST_P(UserSettingsTest, ChoosesTheFileAndSavesThere)
{
    const PlaceCase& c = GetParam();
    // Asked before anything is saved, while the folders are just as the table describes them.
    EXPECT_EQ(settings.readPath(), Path(c.read));
    EXPECT_EQ(settings.writePath(), Path(c.write));
    EXPECT_EQ(settings.pathInUse(), Path(c.inUse));
    QString address;
    QString userID;
    QString error;
    UserFile::GetUserFile(settings.readPath(), address, userID, &error);
    // Where the chosen file does not exist, reading leaves address as it was, so the table expects
    // an empty string there.
    EXPECT_EQ(address, c.address);

    ASSERT_TRUE(settings.save(QStringLiteral("新しい"), QStringLiteral("花子"), &error))
        << error.toStdString();
    EXPECT_EQ(FileBytes(Path(c.write)), Sjis(QStringLiteral("新しい\r\n花子\r\n")));
    // Whichever file was written, the other must be untouched. FileBytes gives "(missing)" for a
    // file that is not there, which stands for the table's null.
    if (c.write == Where::User) {
        EXPECT_EQ(FileBytes(Path(Where::Program)),
                  c.adminFile.isNull() ? QByteArray("(missing)") : c.adminFile)
            << "the administrator's file stays as it was";
    } else {
        EXPECT_EQ(FileBytes(Path(Where::User)),
                  c.userFile.isNull() ? QByteArray("(missing)") : c.userFile)
            << "nothing but the file beside the program";
    }
    // The same settings object may now answer differently. With a read-only program folder and
    // just the administrator's file, reading moves from that file to the user's newly written one.
    EXPECT_EQ(settings.readPath(), Path(c.write)) << "what was saved is read from then on";
    EXPECT_EQ(settings.pathInUse(), Path(c.write));
}

INSTANTIATE_TEST_SUITE_P(
    Places, UserSettingsTest,
    ::testing::Values(PlaceCase{"writable program folder", true, "admin\r\nshared\r\n",
                                QByteArray(), Where::Program, Where::Program, Where::Program,
                                QStringLiteral("admin")},
                      PlaceCase{"writable program folder, a user's file elsewhere is not looked at",
                                true, QByteArray(), "mine\r\ntaro\r\n", Where::Program,
                                Where::Program, Where::Program, QString()},
                      PlaceCase{"read-only program folder, no files", false, QByteArray(),
                                QByteArray(), Where::Program, Where::User, Where::User, QString()},
                      PlaceCase{"read-only program folder, the administrator's file as the default",
                                false, "admin\r\nshared\r\n", QByteArray(), Where::Program,
                                Where::User, Where::Program, QStringLiteral("admin")},
                      PlaceCase{"read-only program folder, the user's file wins", false,
                                "admin\r\nshared\r\n", "mine\r\ntaro\r\n", Where::User, Where::User,
                                Where::User, QStringLiteral("mine")}));

TEST(UserSettings, AConfigurationFolderThatCannotBeMadeFailsTheSaveWithItsReason)
{
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(program));
    ASSERT_TRUE(WriteFile(program + QStringLiteral("/KivoUser.ini"), "admin\r\nshared\r\n"));
    // Locking the program folder sends the save to the configuration folder; locking root next
    // keeps that folder from being made. Root has to come after mkpath, which still needs to
    // create bin in it.
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0555), 0);
    const UserSettings settings(program, root.filePath(QStringLiteral("config/Kivo")));
    QString error;
    EXPECT_FALSE(settings.save(QStringLiteral("new"), QStringLiteral("x"), &error));
    // A folder that cannot be made gives the same message as a write-protected file.
    EXPECT_EQ(error, QStringLiteral("File access denied"));
    // The failed save must not fall back to the file beside the program.
    EXPECT_EQ(FileBytes(program + QStringLiteral("/KivoUser.ini")), "admin\r\nshared\r\n");
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    ::chmod(QFile::encodeName(program).constData(), 0755);
}

} // namespace
