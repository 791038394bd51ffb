#pragma once

#include "SocketOptions.h"

#include <QObject>

class QSocketNotifier;
class QTimer;

// The listening socket and its accept loop: every time it is readable it accepts until the
// queue is empty. When the process or the system runs out of descriptors it stops watching
// the socket (the waiting peers stay queued in the kernel) until resume() is called or a
// retry timer fires, so it never spins on a queue it cannot empty.
class Acceptor : public QObject {
    Q_OBJECT
public:
    // Holds a burst of the whole user table and more; the kernel caps it at somaxconn.
    static constexpr int Backlog = 4096;
    static constexpr int RetryMs = 1000;

    explicit Acceptor(QObject* parent = nullptr);
    ~Acceptor() override;

    // Listens on every local IPv4 address; false and the failure when it cannot.
    bool listen(quint16 port, SocketOptions::Failure* failure);
    // Takes over a socket that listens already (non-blocking from then on).
    bool adopt(int fd, SocketOptions::Failure* failure);
    // Gives up the listening socket, open: its waiting peers stay queued in the kernel.
    int release();
    void close();

    bool isListening() const { return m_fd >= 0; }
    bool isPaused() const { return m_paused; }
    quint16 port() const;

    // A descriptor was freed: accept again if accepting had paused.
    void resume();

signals:
    // A new connection; the receiver owns the descriptor (non-blocking, close-on-exec).
    void accepted(int fd);
    // Accepting paused for lack of descriptors.
    void paused();

private:
    void acceptAll();
    void pause();

    int m_fd = -1;
    bool m_paused = false;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_retryTimer;
};
