#pragma once

#include <QByteArray>
#include <QtGlobal>

// A peer on a plain blocking socket, outside Qt's event loop: it can refuse to read
// (a stuck client) or vanish with a reset.
class RawPeer {
public:
    // receiveBuffer > 0 shrinks the socket's receive buffer before connecting.
    explicit RawPeer(quint16 port, int receiveBuffer = 0);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool isConnected() const { return m_connected; }
    void send(const QByteArray& bytes);
    // Closes with an RST instead of a FIN.
    void reset();
    // Sends a FIN but keeps reading.
    void shutdownWrite();
    // Takes whatever has arrived, without waiting; true while the connection is open.
    bool poll();
    const QByteArray& received() const { return m_received; }

private:
    int m_fd = -1;
    bool m_connected = false;
    QByteArray m_received;
};
