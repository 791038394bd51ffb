#pragma once

#include <QTcpServer>

// The listening socket. Hands each accepted descriptor over as it is: the server core
// wraps it in a Connection of its own rather than a QTcpSocket.
class Listener : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

signals:
    void accepted(int fd);

protected:
    void incomingConnection(qintptr fd) override { emit accepted(int(fd)); }
};
