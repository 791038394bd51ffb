#pragma once

#include <QByteArray>
#include <QTcpSocket>

// Waits until the program at the other end of the loopback socket has read all that was
// written to it.
bool WaitTaken(QTcpSocket& socket, int timeoutMs = 10000);

// A scripted chat peer on loopback, driven by the test's event loop. It keeps every byte
// it received, in order, so tests can wait for what a real client would be shown.
class WirePeer {
public:
    explicit WirePeer(quint16 port);

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray& bytes);
    const QByteArray& received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

    // Sends the login and waits until the server tells this peer the member list.
    bool logIn(const QByteArray& name, const QByteArray& memberList);
    // Waits until the received bytes contain the expected ones.
    bool waitFor(const QByteArray& expected, int timeoutMs = 10000);
    // Waits until the program at the other end has read all this peer has sent.
    bool waitTaken(int timeoutMs = 10000);
    // Waits until the other side has closed the connection.
    bool waitClosed(int timeoutMs = 10000);
    void close();

    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};
