/*
 * Checks how two on/off choices, reconnecting and showing times, are kept in an INI file and where
 * that file is placed. The fixture gives each test a fresh temporary folder and a path in a
 * subfolder that does not exist yet. Keeping is proved by building a second ClientOptions on the
 * same path, which can know only what the first one wrote. Tests that take write permission away
 * with chmod give it back at the end, so the temporary folder can be removed.
 */
#include "ClientOptions.h"
#include "Files.h"
#include "Printers.h"
#include "UserSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class ClientOptionsTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("Kivo/Kivo.conf"));
};

struct ReadCase {
    const char* what;
    QByteArray content;
    bool reconnects;
    bool showsTime;
};

TEST_F(ClientOptionsTest, OnlyWhatTheFileSwitchedOnIsOn)
{
    EXPECT_FALSE(ClientOptions(path).reconnects()) << "no file";
    EXPECT_FALSE(ClientOptions(path).showsTime()) << "no file";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    // The last rows show that only the word true in [General] counts: 1, yes and another section
    // leave a choice off. The broken content is given its length, 12, because it begins with a
    // zero byte, where a C string would end.
    for (const ReadCase& c : {
             ReadCase{"both on", "[General]\nAutoReconnect=true\nShowTime=true\n", true, true},
             ReadCase{"one on", "[General]\nShowTime=true\n", false, true},
             ReadCase{"not a boolean", "[General]\nAutoReconnect=1\nShowTime=yes\n", false, false},
             ReadCase{"no INI at all", QByteArray("\x00\xff\x81[[=\n=true", 12), false, false},
             ReadCase{"another section", "[Other]\nAutoReconnect=true\n", false, false},
         }) {
        ASSERT_TRUE(WriteFile(path, c.content));
        const ClientOptions options(path);
        EXPECT_EQ(options.reconnects(), c.reconnects) << c.what;
        EXPECT_EQ(options.showsTime(), c.showsTime) << c.what;
    }
}

TEST_F(ClientOptionsTest, ChoicesAreKeptForTheNextRunInTheirOwnFolder)
{
    ClientOptions options(path);
    QString error;
    ASSERT_TRUE(options.setReconnects(true, &error)) << error.toStdString();
    ASSERT_TRUE(options.setShowsTime(true, &error)) << error.toStdString();
    ASSERT_TRUE(options.setShowsTime(false, &error)) << error.toStdString();
    const ClientOptions nextRun(path);
    EXPECT_TRUE(nextRun.reconnects());
    EXPECT_FALSE(nextRun.showsTime());
}

TEST_F(ClientOptionsTest, AChoiceThatCannotBeKeptHoldsForThisRunAndSaysWhere)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(WriteFile(path, "[General]\nShowTime=true\n"));
    // Both modes matter: a read-only file could still be replaced by a new one while its folder is
    // writable.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    ClientOptions options(path);
    QString error;
    EXPECT_FALSE(options.setReconnects(true, &error));
    EXPECT_TRUE(options.reconnects());
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_EQ(FileBytes(path), QByteArray("[General]\nShowTime=true\n"));
    ::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0755);
}

TEST(ClientOptionsPlace, IsBesideTheConnectionSettingsThatAreWritten)
{
    const QTemporaryDir program;
    const QTemporaryDir config;
    EXPECT_EQ(UserSettings(program.path(), config.path()).optionsPath(),
              program.filePath(QStringLiteral("Kivo.conf")))
        << "a program folder the user may write to";
    // The same call now answers with the other folder, since the first can no longer be written
    // to.
    ASSERT_EQ(::chmod(QFile::encodeName(program.path()).constData(), 0555), 0);
    EXPECT_EQ(UserSettings(program.path(), config.path()).optionsPath(),
              config.filePath(QStringLiteral("Kivo.conf")));
    ::chmod(QFile::encodeName(program.path()).constData(), 0755);
}

} // namespace
