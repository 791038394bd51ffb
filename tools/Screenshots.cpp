// Drives the real windows through a short chat on loopback and saves what they show.
// Run it in a network namespace of its own (scripts/screenshots.sh does), since the server
// window listens on the fixed chat port.
#include "Cp932.h"
#include "Kivoerv.h"
#include "KivoApplication.h"

#include <QDir>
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
    for (const QString& name : {QStringLiteral("さくら"), QStringLiteral("taro"),
                                QStringLiteral("けんじ")})
        peers.push_back(Peer(name));
    peers[1]->disconnectFromHost();
    QTest::qWait(150);
    return Save(server, folder + QStringLiteral("/server-window.png")) ? 0 : 1;
}
