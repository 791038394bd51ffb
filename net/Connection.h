#pragma once

#include "SocketOptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

class QSocketNotifier;

// One established TCP connection, either side. Owns its descriptor, its pending output and
// the guard that lets its disconnect handling run once. Identified by its serial number,
// which is never reused within a run, unlike the descriptor.
class Connection : public QObject {
    Q_OBJECT
public:
    enum class SendResult { Sent, OverLimit, Failed };

    Connection(int fd, quint64 serial, qsizetype outputLimit, QObject* parent = nullptr);
    ~Connection() override;

    quint64 serial() const { return m_serial; }
    bool isOpen() const { return m_fd >= 0; }
    qsizetype pendingBytes() const { return m_pending.size() - m_pendingOffset; }
    const SocketOptions::Failure& failure() const { return m_failure; }

    // Hands the message to the kernel at once, as one send; what the kernel does not take
    // waits here and leaves when the socket is writable again. A message that would carry
    // the pending output past the limit is not taken at all. On a closed connection a send
    // does nothing.
    SendResult send(QByteArrayView message);

    // Stops all socket events and closes the descriptor; pending output is dropped.
    void close();

    // True the first time only: the caller then runs the disconnect handling.
    bool beginDisconnectHandling();

    // True once its disconnect handling has begun or it waits for it: a failure to send
    // to it then changes nothing.
    bool isLeaving() const { return m_doomed || m_disconnectHandled; }

    // Set while the connection waits to be closed after the broadcast in progress.
    bool isDoomed() const { return m_doomed; }
    void setDoomed() { m_doomed = true; }

signals:
    // Every byte that was available at one moment: one message. The view lives until the
    // slot returns.
    void received(Connection* connection, QByteArrayView bytes);
    void peerClosed(Connection* connection);
    void failed(Connection* connection);

private:
    void readAvailable();
    void flushPending();
    void fail(int code, const char* api);
    void stopEvents();

    int m_fd;
    const quint64 m_serial;
    const qsizetype m_outputLimit;
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
    QByteArray m_readBuffer;
    QByteArray m_pending;
    qsizetype m_pendingOffset = 0;
    SocketOptions::Failure m_failure;
    bool m_disconnectHandled = false;
    bool m_doomed = false;
};
