/*
 * Talks to a loopback port in raw bytes: a readyRead handler gathers the input, and the waits run
 * the event loop that lets it fire.
 */
#include "WirePeer.h"

#include "Sockets.h"

#include "Waits.h"

#include <QHostAddress>

WirePeer::WirePeer(quint16 port)
{
    QObject::connect(&m_socket, &QTcpSocket::readyRead,
                     [this] { m_received.append(m_socket.readAll()); });
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    m_socket.waitForConnected(10000);
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void WirePeer::send(const QByteArray& bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

bool WirePeer::logIn(const QByteArray& name, const QByteArray& memberList)
{
    send("CONNECT " + name);
    return waitFor("IN " + memberList);
}

bool WirePeer::waitFor(const QByteArray& expected, int timeoutMs)
{
    // Searches everything since the last clearReceived(), so bytes that came earlier end the wait
    // at once.
    return WaitUntil([&] { return m_received.contains(expected); }, timeoutMs);
}

bool WaitTaken(QTcpSocket& socket, int timeoutMs)
{
    // The kernel's queues tell no event.
    return PollUntil(
        [&] {
            // Bytes go from Qt's buffer through the kernel's send queue to the other end's receive
            // queue, found with the ports swapped. Asking in that order catches bytes that move on
            // between two checks.
            return socket.bytesToWrite() == 0 &&
                   UnacknowledgedBytes(int(socket.socketDescriptor())) == 0 &&
                   UnreadBytes(socket.peerPort(), socket.localPort()) == 0;
        },
        timeoutMs);
}

bool WirePeer::waitTaken(int timeoutMs)
{
    return WaitTaken(m_socket, timeoutMs);
}

bool WirePeer::waitClosed(int timeoutMs)
{
    return WaitUntil([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                     timeoutMs);
}

void WirePeer::close()
{
    m_socket.disconnectFromHost();
}
