/*
 * Drives the user settings dialog and then the connection dialog over one shared UserSettings,
 * checking which file is read and which is written. The fixture puts a settings file in the
 * program folder and then makes that folder read-only, so a save has to land in the per-user file
 * instead. The test follows one value round: shown from the first file, edited, saved to the
 * second and read back by the other dialog.
 */
#include "Controls.h"
#include "Files.h"
#include "IPinput.h"
#include "ModalMessage.h"
#include "Printers.h"
#include "UserOption.h"
#include "UserSettings.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

// An installed client: the program's folder is read-only to the user, and an administrator
// left a file there. Runs as an ordinary user, so the permissions are real.
namespace {

class UserSettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModalMessage::setInterceptor(
            [this](ModalMessage::Kind, const QString& text, QWidget*) { boxes.append(text); });
        ASSERT_TRUE(QDir().mkpath(program));
        ASSERT_TRUE(WriteFile(adminFile, "192.0.2.1\r\nshared\r\n"));
        // This comes after the file is written, since mode 0555 stops an ordinary user creating
        // entries in the folder.
        ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0555), 0);
    }
    void TearDown() override
    {
        // Write permission has to come back before root is destroyed: QTemporaryDir can't delete
        // entries from a read-only folder.
        ModalMessage::setInterceptor(nullptr);
        ::chmod(QFile::encodeName(program).constData(), 0755);
    }

    // Declared first because members are initialised in order, and program, userFile and settings
    // take their paths from it.
    QTemporaryDir root;
    QString program = root.filePath(QStringLiteral("usr/bin"));
    QString adminFile = program + QStringLiteral("/KivoUser.ini");
    QString userFile = root.filePath(QStringLiteral("home/.config/Kivo/KivoUser.ini"));
    UserSettings settings{program, root.filePath(QStringLiteral("home/.config/Kivo"))};
    QStringList boxes;
};

TEST_F(UserSettingsDialogTest, SavesWhereTheSettingsSayAndTheConnectionDialogReadsItBack)
{
    TfrmUserOption frmUserOption(settings);
    frmUserOption.show();
    auto* note = Find<QLabel>(frmUserOption, "Label1");
    // Two lines while the file read and the file to be saved differ; after the save both are
    // userFile and one line is left.
    EXPECT_EQ(note->toolTip(),
              QStringLiteral("設定ファイル: %1\n保存先: %2").arg(adminFile, userFile));
    EXPECT_EQ(Find<QLineEdit>(frmUserOption, "txtIP")->text(), QStringLiteral("192.0.2.1"));
    EXPECT_EQ(Find<QLineEdit>(frmUserOption, "txtUserID")->text(), QStringLiteral("shared"));

    Find<QLineEdit>(frmUserOption, "txtUserID")->setText(QStringLiteral("太郎"));
    QTest::mouseClick(Find<QPushButton>(frmUserOption, "btnSave"), Qt::LeftButton);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(frmUserOption.isVisible());
    EXPECT_EQ(FileBytes(userFile),
              QByteArray("192.0.2.1\r\n") + Sjis(QStringLiteral("太郎")) + "\r\n");
    EXPECT_EQ(FileBytes(adminFile), QByteArray("192.0.2.1\r\nshared\r\n"));

    frmUserOption.show();
    EXPECT_EQ(note->toolTip(), QStringLiteral("設定ファイル: ") + userFile);

    TfrmIPInput frmIPInput(settings);
    EXPECT_EQ(Find<QLineEdit>(frmIPInput, "txtIP")->text(), QStringLiteral("192.0.2.1"));
    EXPECT_EQ(Find<QLineEdit>(frmIPInput, "txtUserID")->text(), QStringLiteral("太郎"));
}

} // namespace
