// Drives the real windows through a short chat on loopback and saves what they show.
// Run it in a network namespace of its own (scripts/screenshots.sh does), since the server
// window listens on the fixed chat port.
#include "About.h"
#include "Cp932.h"
#include "IPinput.h"
#include "KivoApplication.h"
#include "Kivoerv.h"
#include "UserOption.h"
#include "main.h"

#include <QFile>

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<QTcpSocket> Peer(const QString& name)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"), 8139);
    socket->waitForConnected(5000);
    socket->write("CONNECT " + Cp932::fromUnicode(name));
    socket->flush();
    QTest::qWait(150);
    return socket;
}

// A client started the way a person does it: the dialog filled in and sent.
struct Client {
    Client(const QString& folder, const QString& userID)
        : dialog(window, folder + QStringLiteral("/no-settings.ini"))
    {
        dialog.findChild<QLineEdit*>(QStringLiteral("txtIP"))->setText(QStringLiteral("127.0.0.1"));
        dialog.findChild<QLineEdit*>(QStringLiteral("txtUserID"))->setText(userID);
        dialog.IPInput();
        window.show();
        QTest::qWait(200);
    }
    void Say(const QString& text)
    {
        auto* input = window.findChild<QLineEdit*>(QStringLiteral("txtInput"));
        input->setText(text);
        window.SendData();
        QTest::qWait(100);
    }
    TfrmKivo window;
    TfrmIPInput dialog;
};

bool Save(QWidget& window, const QString& path)
{
    QTest::qWait(300);
    return window.grab().save(path);
}

// An evening clock, so that the log shows stamps with a two-digit hour, the widest there are.
QDateTime EveningClock()
{
    static QDateTime now(QDate(2026, 12, 15), QTime(19, 29, 46));
    now = now.addSecs(1);
    return now;
}

// Qt's own dialogs and the menus as the client shows them: the save dialog, the overwrite
// question, the file menu and a text box's context menu.
bool SaveQtDialogs(TfrmKivo& window, const QString& folder)
{
    QFileDialog* svdKivo = window.saveDialog();
    svdKivo->setDirectory(folder);
    svdKivo->selectFile(QStringLiteral("chat.log"));
    svdKivo->show();
    bool saved = Save(*svdKivo, folder + QStringLiteral("/save-dialog.png"));
    svdKivo->hide();

    QMessageBox question(QMessageBox::Warning, svdKivo->windowTitle(),
                         QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                             .arg(QStringLiteral("chat.log")),
                         QMessageBox::Yes | QMessageBox::No, &window);
    question.show();
    saved = Save(question, folder + QStringLiteral("/overwrite-question.png")) && saved;
    question.hide();

    auto* mnuKivoFile = window.findChild<QMenu*>(QStringLiteral("mnuKivoFile"));
    mnuKivoFile->popup(window.mapToGlobal(QPoint(0, 20)));
    saved = Save(*mnuKivoFile, folder + QStringLiteral("/file-menu.png")) && saved;
    mnuKivoFile->hide();

    auto* input = window.findChild<QLineEdit*>(QStringLiteral("txtInput"));
    const std::unique_ptr<QMenu> menu(input->createStandardContextMenu());
    menu->popup(input->mapToGlobal(QPoint(20, 10)));
    saved = Save(*menu, folder + QStringLiteral("/context-menu.png")) && saved;
    menu->hide();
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
    server.findChild<QPushButton*>(QStringLiteral("btnOpen"))->click();
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (const QString& name :
         {QStringLiteral("さくら"), QStringLiteral("taro"), QStringLiteral("けんじ")})
        peers.push_back(Peer(name));
    peers[1]->disconnectFromHost();
    QTest::qWait(150);
    bool saved = Save(server, folder + QStringLiteral("/server-window.png"));

    Client hanako(folder, QStringLiteral("花子"));
    Client taro(folder, QStringLiteral("太郎"));
    hanako.Say(QStringLiteral("おはようございます。今日の打ち合わせは10時からです。"));
    taro.Say(QStringLiteral("了解です。資料は共有フォルダに置きました。"));
    hanako.Say(QStringLiteral("ありがとうございます！"));
    taro.window.findChild<QLineEdit*>(QStringLiteral("txtInput"))
        ->setText(QStringLiteral("では後ほど"));
    saved = Save(taro.window, folder + QStringLiteral("/client-window.png")) && saved;

    const QString settings = folder + QStringLiteral("/KivoUser.ini");
    QFile file(settings);
    if (file.open(QIODevice::WriteOnly))
        file.write("192.168.10.20\r\n" + Cp932::fromUnicode(QStringLiteral("太郎")) + "\r\n");
    file.close();
    TfrmUserOption frmUserOption(settings);
    frmUserOption.show();
    saved = Save(frmUserOption, folder + QStringLiteral("/settings-dialog.png")) && saved;
    QFile::remove(settings);

    TfrmAbout frmAbout;
    frmAbout.show();
    saved = Save(frmAbout, folder + QStringLiteral("/about-box.png")) && saved;

    TfrmIPInput frmIPInput(taro.window, folder + QStringLiteral("/no-settings.ini"));
    frmIPInput.findChild<QLineEdit*>(QStringLiteral("txtIP"))
        ->setText(QStringLiteral("192.168.10.20"));
    frmIPInput.findChild<QLineEdit*>(QStringLiteral("txtUserID"))->setText(QStringLiteral("太郎"));
    frmIPInput.show();
    saved = Save(frmIPInput, folder + QStringLiteral("/connection-dialog.png")) && saved;

    // Pictures to look at, not for the README: given a second folder.
    if (argc > 2) {
        const QString extras = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(extras);
        saved = SaveQtDialogs(taro.window, extras) && saved;
    }
    return saved ? 0 : 1;
}
