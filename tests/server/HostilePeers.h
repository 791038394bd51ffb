#pragma once

#include "MessageAssembly.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>

// The peers of the hostile-peer suite, on plain non-blocking sockets outside Qt's event
// loop, so that each can misbehave as a careless or hostile client would.

// A socket connecting to the server on the chat port.
class RawSocket {
public:
    // receiveBuffer > 0 shrinks the socket's receive buffer before connecting; a source
    // address other than 0 (host order, 127.x.y.z) is the address the server sees.
    explicit RawSocket(int receiveBuffer = 0, quint32 source = 0);
    ~RawSocket() { close(); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    void close();
    // Shrinks the socket's send buffer, so that the kernel holds little the server has not read.
    void limitSendBuffer(int bytes);
    // Sends the bytes once the connection is up.
    bool sendNow(const QByteArray& bytes);
    // Sends what the socket takes of the rest of output; false once the server has closed.
    bool pump();
    // Takes what has arrived; false once the server has closed.
    bool drain();
    // Bytes sent that the server's end has not acknowledged yet.
    int unacknowledged() const;
    // Whether the server has closed this connection: something to read, and it is the end.
    bool wasClosed();

    int fd;
    QByteArray output;
    qsizetype sent = 0;
    qsizetype received = 0;
};

// A logged-in reader behind a poor link: a 16 KiB receive buffer, read at a steady rate. It
// keeps every byte it got.
class SlowReader {
public:
    explicit SlowReader(double bytesPerSecond);

    bool isConnected() const { return connected; }
    void read();

    const double bytesPerSecond;
    RawSocket socket;
    QByteArray received;
    QTimer timer;
    QElapsedTimer clock;
    bool connected = true;
    qint64 cutAfterMs = -1;
};

// A logged-in chatter that reads its echoes as they come.
class Chatter {
public:
    explicit Chatter(int sendBuffer = 0);

    // It has sent its line, the server has read all of it and, after a line the server may
    // wait on for its rest, the chatter kept the silence a client keeps: the next line goes
    // out as a message of its own, as a client's does.
    bool isTaken();

    RawSocket socket;
    QSocketNotifier reads{socket.fd, QSocketNotifier::Read};

private:
    SentSegments m_segments;
    QByteArray m_line; // the line whose silence is under way
    std::chrono::steady_clock::time_point m_quietUntil{};
};
