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

#include <QDir>
#include <QLineEdit>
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

} // namespace

int main(int argc, char** argv)
{
    KivoApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);

    TfrmServer server;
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
    return saved ? 0 : 1;
}
