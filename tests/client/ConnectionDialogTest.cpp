/*
 * Fills in the connection dialog, submits it by button, Return key or direct call, and checks what
 * its connectRequested signal carries and when the dialog closes. The fixture shows a fresh dialog
 * for each test, and its interceptor collects message texts in reports. Entry, request and close
 * all happen within one call, so each test can check the result straight after it.
 */
#include "Controls.h"
#include "IPinput.h"
#include "ModalMessage.h"
#include "UserSettings.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <stdexcept>

// The connection dialog only asks: whoever listens connects, and the dialog closes after that.
namespace {

class ConnectionDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModalMessage::setInterceptor(
            [this](ModalMessage::Kind, const QString& text, QWidget*) { reports.append(text); });
        dialog.show();
    }
    // The interceptor captures this fixture and is set through a static call, so it must be
    // removed before reports is destroyed.
    void TearDown() override { ModalMessage::setInterceptor(nullptr); }

    void Fill(const QString& address, const QString& userID)
    {
        Find<QLineEdit>(dialog, "txtIP")->setText(address);
        Find<QLineEdit>(dialog, "txtUserID")->setText(userID);
    }
    void Send(const QString& address, const QString& userID)
    {
        Fill(address, userID);
        QTest::mouseClick(Find<QPushButton>(dialog, "btnIPInput"), Qt::LeftButton);
    }

    // Order matters here: settings takes its paths from folder, and dialog is built on settings.
    QTemporaryDir folder;
    UserSettings settings{folder.path(), folder.filePath(QStringLiteral("config"))};
    TfrmIPInput dialog{settings};
    QStringList reports;
};

TEST_F(ConnectionDialogTest, SendingAsksWithBothFieldsWhileOpenAndThenCloses)
{
    QStringList requests;
    QObject::connect(&dialog, &TfrmIPInput::connectRequested,
                     [&](const QString& address, const QString& userID) {
                         requests.append(address + QLatin1Char('|') + userID);
                         // Visibility is tested inside the slot, because the dialog is already
                         // closed when the click returns.
                         EXPECT_TRUE(dialog.isVisible()) << "closed before the request";
                     });
    Send(QStringLiteral("192.0.2.1"), QStringLiteral("太郎"));
    EXPECT_EQ(requests, QStringList{QStringLiteral("192.0.2.1|太郎")});
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(reports.isEmpty());
}

// Called directly: an exception thrown through a mouse event's handling in Qt leaks Qt's own
// event objects, which the leak checker would report. The application object's report of
// such an error has tests of its own.
TEST_F(ConnectionDialogTest, AnErrorWhileConnectingReachesTheCallerAndLeavesTheDialogOpen)
{
    QObject::connect(&dialog, &TfrmIPInput::connectRequested,
                     [](const QString&, const QString&) { throw std::runtime_error("no socket"); });
    Fill(QStringLiteral("host"), QStringLiteral("taro"));
    EXPECT_THROW(dialog.IPInput(), std::runtime_error);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ConnectionDialogTest, AnIncompleteEntryAsksNothing)
{
    int requests = 0;
    QObject::connect(&dialog, &TfrmIPInput::connectRequested, [&] { ++requests; });
    // Nothing is typed beforehand, so Return submits an entry without an address, and the single
    // report names the server IP.
    QTest::keyClick(Find<QLineEdit>(dialog, "txtUserID"), Qt::Key_Return);
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(reports, QStringList{QStringLiteral("サーバーIPを入力してください。")});
    EXPECT_TRUE(dialog.isVisible());
}

} // namespace
