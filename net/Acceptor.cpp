/*
 * Opens a listening socket or takes one over; both ways end in adopt(), after which a descriptor
 * at or above 0 comes with a live notifier. Readiness runs acceptAll(), which hands new
 * descriptors out by signal. A shortage leads through pause() and the retry timer to resume(),
 * which enters the loop again. Teardown goes through release().
 */
#include "Acceptor.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool outOfResources(int code)
{
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

} // namespace

Acceptor::Acceptor(QObject* parent)
    : QObject(parent)
    , m_retryTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(RetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, &Acceptor::resume);
}

Acceptor::~Acceptor()
{
    close();
}

bool Acceptor::listen(quint16 port, SocketOptions::Failure* failure)
{
    if (isListening())
        return true;
    const int fd = SocketOptions::openListener(port, Backlog, failure);
    if (fd < 0)
        return false;
    // adopt() leaves a descriptor it refuses with its caller, hence the close below.
    if (adopt(fd, failure))
        return true;
    ::close(fd);
    return false;
}

bool Acceptor::adopt(int fd, SocketOptions::Failure* failure)
{
    if (isListening())
        return false;
    if (!SocketOptions::setNonBlocking(fd, failure))
        return false;
    m_fd = fd;
    m_paused = false;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Acceptor::acceptAll);
    return true;
}

int Acceptor::release()
{
    if (!isListening())
        return -1;
    m_retryTimer->stop();
    // Deleted while the descriptor is still open, so the notifier cannot watch a closed and reused
    // number.
    delete m_notifier;
    m_notifier = nullptr;
    const int fd = m_fd;
    m_fd = -1;
    m_paused = false;
    return fd;
}

void Acceptor::close()
{
    const int fd = release();
    if (fd >= 0)
        ::close(fd);
}

quint16 Acceptor::port() const
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (!isListening() || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) < 0)
        return 0;
    return ntohs(address.sin_port);
}

void Acceptor::resume()
{
    if (!m_paused || !isListening())
        return;
    // Cleared before acceptAll(), whose loop would otherwise end at once; if the shortage lasts,
    // pause() sets it again and the timer runs another 1000 ms.
    m_paused = false;
    m_retryTimer->stop();
    m_notifier->setEnabled(true);
    acceptAll();
}

// A receiver of accepted() may close the listener; the loop then ends.
void Acceptor::acceptAll()
{
    while (isListening() && !m_paused) {
        // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is
        // requested here.
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            emit accepted(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EPERM)
            continue; // that peer gave up or was refused by a filter; the next one may wait
        if (outOfResources(errno))
            pause();
        return; // EAGAIN: the queue is empty
    }
}

void Acceptor::pause()
{
    m_paused = true;
    m_notifier->setEnabled(false);
    m_retryTimer->start();
    // Emitted last, so a directly connected slot that calls resume() finds the pause complete.
    emit paused();
}
