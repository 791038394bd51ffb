/*
 * Turns a host name and a port into a connected socket without blocking the caller, then gives the
 * descriptor away. open() runs the lookup on a pool thread; lookupDone() takes its result and
 * starts the connect; connectDone() runs once the socket becomes writable and reads the outcome.
 * In between, m_fd owns the socket, and abort() can drop either step.
 */
#include "Connector.h"

#include "SocketOptions.h"

#include <QSocketNotifier>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// EAI_SYSTEM means the system call underneath failed: errno then says why.
ConnectFailure lookupFailure(int code)
{
    if (code == EAI_SYSTEM)
        return {ConnectFailure::Kind::System, errno};
    return {ConnectFailure::Kind::Lookup, code};
}

Connector::Lookup lookUp(const QByteArray& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (code != 0)
        return {lookupFailure(code), 0};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const Connector::Lookup result{{}, ntohl(address->sin_addr.s_addr)};
    ::freeaddrinfo(found);
    return result;
}

} // namespace

Connector::Connector(QObject* parent)
    : QObject(parent)
{
    connect(&m_lookup, &QFutureWatcher<Lookup>::finished, this, &Connector::lookupDone);
}

Connector::~Connector()
{
    abort();
}

void Connector::open(const QString& host, quint16 port)
{
    abort();
    m_port = port;
    m_lookup.setFuture(QtConcurrent::run(lookUp, host.toUtf8()));
}

void Connector::abort()
{
    // A lookup under way runs to its end in the pool; its result is no longer delivered.
    m_lookup.setFuture(QFuture<Lookup>());
    m_connecting.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void Connector::lookupDone()
{
    // An empty future, such as the one abort() sets, holds no result, and result() must not be
    // called on it.
    if (m_lookup.future().resultCount() == 0)
        return;
    const Lookup lookup = m_lookup.result();
    if (lookup.failure.code != 0) {
        emit failed(lookup.failure);
        return;
    }
    SocketOptions::Failure failure;
    m_fd = SocketOptions::startConnect(lookup.address, m_port, &failure);
    if (m_fd < 0) {
        // Only a failure of connect itself counts as refused at once; one from another call is
        // told as a system failure.
        if (QByteArrayView(failure.api) == "connect")
            emit refusedAtOnce(failure.code);
        else
            emit failed({ConnectFailure::Kind::System, failure.code});
        return;
    }
    m_connecting = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    connect(m_connecting.get(), &QSocketNotifier::activated, this, &Connector::connectDone);
    emit connecting();
}

void Connector::connectDone()
{
    const int fd = m_fd;
    const int error = SocketOptions::connectResult(fd);
    m_connecting.reset();
    // Ownership leaves m_fd before a signal goes out: a receiver that calls abort() or open()
    // would otherwise close the descriptor it was just given.
    m_fd = -1;
    if (error != 0) {
        ::close(fd);
        emit failed({ConnectFailure::Kind::System, error});
        return;
    }
    emit connected(fd);
}
