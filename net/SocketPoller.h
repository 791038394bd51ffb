#pragma once

#include <QObject>

#include <functional>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

// Watches many sockets through one epoll instance, which the event loop watches as a single
// descriptor. Qt's event loop hands poll() every descriptor it watches on each wakeup, so
// with a notifier per socket a wakeup costs as much as there are connections; through the
// poller it costs as much as there are sockets ready. Level-triggered, like QSocketNotifier:
// a handler runs on every pass of the event loop while its socket is ready and its side on.
class SocketPoller : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    explicit SocketPoller(QObject* parent = nullptr);
    ~SocketPoller() override;

    // False when the system gave no epoll descriptor; then nothing can be watched.
    bool isValid() const { return m_epoll >= 0; }

    // Watches the descriptor from now on, reading and writing both off; returns the watch's
    // id. The handlers run from the event loop, never from inside these calls.
    quint64 watch(int fd, Handler readable, Handler writable);
    void setReading(quint64 watch, bool on);
    void setWriting(quint64 watch, bool on);
    // Before the descriptor is closed. A handler may unwatch any watch, its own included.
    void unwatch(quint64 watch);

private:
    struct Watch {
        int fd = -1;
        Handler readable;
        Handler writable;
        bool reading = false;
        bool writing = false;
        bool registered = false;
    };

    void update(quint64 id, Watch& watch);
    void dispatch();

    int m_epoll;
    QSocketNotifier* m_notifier = nullptr;
    std::unordered_map<quint64, Watch> m_watches;
    quint64 m_nextWatch = 1;
};
