// Drives the real windows through a short chat on loopback and saves what they show.
// Run it in a network namespace of its own (scripts/screenshots.sh does), since the server
// window listens on the fixed chat port.
#include "About.h"
#include "Cp932.h"
#include "Files.h"
#include "IPinput.h"
#include "KivoApplication.h"
#include "Kivoerv.h"
#include "LineViewer.h"
#include "MessagePane.h"
#include "UserOption.h"
#include "UserSettings.h"
#include "Waits.h"
#include "Widgets.h"
#include "WirePeer.h"
#include "main.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <memory>
#include <vector>

namespace {

// A wait that ran out leaves a half-told chat in the pictures: the run then fails.
bool everythingArrived = true;

void Arrived(bool arrived, const char* what)
{
    if (!arrived) {
        qWarning("kivo_screenshots: waited in vain for %s", what);
        everythingArrived = false;
    }
}

// A user of the server window, logged in once the server has told it the member list.
std::unique_ptr<WirePeer> Peer(const QString& name)
{
    auto peer = std::make_unique<WirePeer>(8139);
    const QByteArray userID = Cp932::fromUnicode(name);
    peer->send("CONNECT " + userID);
    Arrived(peer->waitFor(userID + ","), "a login");
    return peer;
}

// A client started the way a person does it: the dialog filled in and sent.
struct Client {
    Client(const UserSettings& noSettings, const QString& userID)
        : dialog(noSettings)
    {
        window.listenTo(dialog);
        Child<QLineEdit>(dialog, "txtIP")->setText(QStringLiteral("127.0.0.1"));
        Child<QLineEdit>(dialog, "txtUserID")->setText(userID);
        dialog.IPInput();
        window.show();
        Arrived(WaitUntil([&] { return Lines(window, "memMember").contains(userID); }),
                "a client's login");
    }
    // Waits until the line has come back into this window.
    void Say(const QString& text)
    {
        const qsizetype shown = Lines(window, "memMessage").size();
        Child<QLineEdit>(window, "txtInput")->setText(text);
        window.SendData();
        Arrived(WaitUntil([&] { return Lines(window, "memMessage").size() > shown; }),
                "a chat line");
    }
    TfrmKivo window;
    TfrmIPInput dialog;
};

bool Save(QWidget& window, const QString& path)
{
    Arrived(WaitExposed(window), "a window to show");
    QCoreApplication::processEvents();
    return window.grab().save(path);
}

// An evening clock, so that the log shows stamps with a two-digit hour, the widest there are.
QDateTime EveningClock()
{
    static QDateTime now(QDate(2026, 12, 15), QTime(19, 29, 46));
    now = now.addSecs(1);
    return now;
}

// The save dialog with the UTF-8 type chosen, over a folder that already holds a saved log.
bool SaveUtf8SaveDialog(TfrmKivo& window, const QString& picture)
{
    const QTemporaryDir folder;
    WriteFile(folder.filePath(QStringLiteral("chat.log")), "");
    WriteFile(folder.filePath(QStringLiteral("打ち合わせ.txt")), "");
    QFileDialog* svdKivo = window.saveDialog();
    QSignalSpy listed(svdKivo->findChild<QFileSystemModel*>(), &QFileSystemModel::directoryLoaded);
    svdKivo->setDirectory(folder.path());
    svdKivo->selectNameFilter(QStringLiteral("テキストファイル UTF-8(*.txt)"));
    svdKivo->selectFile(QStringLiteral("chat.txt"));
    svdKivo->show();
    Arrived(listed.wait(5000), "the folder's listing");
    const bool saved = Save(*svdKivo, picture);
    svdKivo->hide();
    return saved;
}

// Qt's own dialogs and the menus as the client shows them: the save dialog, the overwrite
// question, the file menu and a text box's context menu.
bool SaveQtDialogs(TfrmKivo& window, const QString& folder)
{
    QFileDialog* svdKivo = window.saveDialog();
    // The dialog lists the folder on a thread of its own.
    QSignalSpy listed(svdKivo->findChild<QFileSystemModel*>(), &QFileSystemModel::directoryLoaded);
    svdKivo->setDirectory(folder);
    svdKivo->selectFile(QStringLiteral("chat.log"));
    svdKivo->show();
    Arrived(listed.wait(5000), "the folder's listing");
    bool saved = Save(*svdKivo, folder + QStringLiteral("/save-dialog.png"));
    svdKivo->hide();

    QMessageBox question(QMessageBox::Warning, svdKivo->windowTitle(),
                         QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                             .arg(QStringLiteral("chat.log")),
                         QMessageBox::Yes | QMessageBox::No, &window);
    question.show();
    saved = Save(question, folder + QStringLiteral("/overwrite-question.png")) && saved;
    question.hide();

    auto* mnuKivoFile = Child<QMenu>(window, "mnuKivoFile");
    mnuKivoFile->popup(window.mapToGlobal(QPoint(0, 20)));
    saved = Save(*mnuKivoFile, folder + QStringLiteral("/file-menu.png")) && saved;
    mnuKivoFile->hide();

    auto* input = Child<QLineEdit>(window, "txtInput");
    const std::unique_ptr<QMenu> menu(input->createStandardContextMenu());
    menu->popup(input->mapToGlobal(QPoint(20, 10)));
    saved = Save(*menu, folder + QStringLiteral("/context-menu.png")) && saved;
    menu->hide();
    return saved;
}

// A pasted minute longer than the pane shows, opened whole with Enter on its line.
bool SaveLineViewer(TfrmKivo& window, WirePeer& sender, const QString& picture)
{
    QString minute;
    for (int item = 1; minute.size() < 10000; ++item)
        minute += QStringLiteral("第%1項：来週のリリースに向けて、各担当は作業の進み具合を共有"
                                 "フォルダの一覧表に記入してください。")
                      .arg(item);
    const qsizetype shown = Lines(window, "memMessage").size();
    sender.send("MSG " + Cp932::fromUnicode(minute));
    Arrived(WaitUntil([&] { return Lines(window, "memMessage").size() > shown; }),
            "a long chat line");
    auto* memMessage = Child<MessagePane>(window, "memMessage");
    memMessage->setFocus();
    memMessage->moveCursor(QTextCursor::End);
    QTest::keyClick(memMessage, Qt::Key_Return);
    auto* viewer = window.findChild<LineViewer*>();
    if (!viewer) {
        Arrived(false, "the line viewer");
        return false;
    }
    const bool saved = Save(*viewer, picture);
    viewer->close();
    return saved;
}

// The server stopped under clients with 自動再接続 checked: the window stays and says so.
bool SaveReconnecting(TfrmServer& server, Client& client, Client& other, const QString& picture)
{
    Child<QAction>(client.window, "mnuKivoAutoReconnect")->trigger();
    Child<QAction>(other.window, "mnuKivoAutoReconnect")->trigger();
    Child<QPushButton>(server, "btnClose")->click();
    Arrived(WaitUntil(
                [&] { return client.window.client().state() == ChatClient::State::Reconnecting; }),
            "the lost connection");
    const bool saved = Save(client.window, picture);
    // 終了 closed that server's window; another one takes the clients back.
    TfrmServer again(&EveningClock);
    Child<QPushButton>(again, "btnOpen")->click();
    Arrived(WaitUntil([&] { return client.window.client().isConnected(); }, 10000),
            "the login again");
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    KivoApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);

    TfrmServer server(&EveningClock);
    server.show();
    Child<QPushButton>(server, "btnOpen")->click();
    std::vector<std::unique_ptr<WirePeer>> peers;
    for (const QString& name :
         {QStringLiteral("さくら"), QStringLiteral("taro"), QStringLiteral("総務部 佐々木")})
        peers.push_back(Peer(name));
    peers[1]->close();
    Arrived(peers[0]->waitFor("OUT "), "a logout");
    bool saved = Save(server, folder + QStringLiteral("/server-window.png"));

    const QTemporaryDir empty;
    const UserSettings noSettings(empty.path(), empty.path());
    Client hanako(noSettings, QStringLiteral("花子"));
    Client taro(noSettings, QStringLiteral("太郎"));
    hanako.Say(QStringLiteral("おはようございます。今日の打ち合わせは10時からです。"));
    taro.Say(QStringLiteral("了解です。資料は共有フォルダに置きました。"));
    hanako.Say(QStringLiteral("ありがとうございます！"));
    Arrived(WaitUntil([&] { return Lines(taro.window, "memMessage").size() == 3; }),
            "the last chat line");
    Child<QLineEdit>(taro.window, "txtInput")->setText(QStringLiteral("では後ほど"));
    saved = Save(taro.window, folder + QStringLiteral("/client-window.png")) && saved;
    if (argc > 2) {
        Child<QAction>(taro.window, "mnuKivoShowTime")->trigger();
        const QString extras = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(extras);
        saved = Save(taro.window, extras + QStringLiteral("/times.png")) && saved;
        Child<QAction>(taro.window, "mnuKivoShowTime")->trigger();
    }
    saved =
        SaveUtf8SaveDialog(taro.window, folder + QStringLiteral("/save-dialog-utf8.png")) && saved;

    const QString settings = folder + QStringLiteral("/KivoUser.ini");
    WriteFile(settings, "192.168.10.20\r\n" + Cp932::fromUnicode(QStringLiteral("太郎")) + "\r\n");
    const UserSettings besideTheScreenshots(folder, folder + QStringLiteral("/config"));
    TfrmUserOption frmUserOption(besideTheScreenshots);
    frmUserOption.show();
    saved = Save(frmUserOption, folder + QStringLiteral("/settings-dialog.png")) && saved;
    QFile::remove(settings);

    TfrmAbout frmAbout;
    frmAbout.show();
    saved = Save(frmAbout, folder + QStringLiteral("/about-box.png")) && saved;

    TfrmIPInput frmIPInput(noSettings);
    Child<QLineEdit>(frmIPInput, "txtIP")->setText(QStringLiteral("192.168.10.20"));
    Child<QLineEdit>(frmIPInput, "txtUserID")->setText(QStringLiteral("太郎"));
    frmIPInput.show();
    saved = Save(frmIPInput, folder + QStringLiteral("/connection-dialog.png")) && saved;

    // Pictures to look at, not for the README: given a second folder.
    if (argc > 2) {
        const QString extras = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(extras);
        saved = SaveQtDialogs(taro.window, extras) && saved;
        saved =
            SaveLineViewer(taro.window, *peers[0], extras + QStringLiteral("/line-viewer.png")) &&
            saved;
        Child<QLineEdit>(taro.window, "txtInput")
            ->setText(QStringLiteral("𠮷田さん、ありがとうございます🙏"));
        saved = Save(taro.window, extras + QStringLiteral("/lost-characters.png")) && saved;
        Child<QLineEdit>(taro.window, "txtInput")->setText(QStringLiteral("では後ほど"));
        saved =
            SaveReconnecting(server, taro, hanako, extras + QStringLiteral("/reconnecting.png")) &&
            saved;
    }
    return saved && everythingArrived ? 0 : 1;
}
