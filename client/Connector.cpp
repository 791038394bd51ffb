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

Connector::Lookup LookUp(const QByteArray& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (code != 0)
        return {code == EAI_SYSTEM ? errno : code, 0};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const Connector::Lookup result{0, ntohl(address->sin_addr.s_addr)};
    ::freeaddrinfo(found);
    return result;
}

} // namespace

Connector::Connector(QObject* parent)
    : QObject(parent)
{
    connect(&m_lookup, &QFutureWatcher<Lookup>::finished, this, &Connector::LookupDone);
}

Connector::~Connector()
{
    Abort();
}

void Connector::Open(const QString& host, quint16 port)
{
    Abort();
    m_port = port;
    m_lookup.setFuture(QtConcurrent::run(LookUp, host.toUtf8()));
}

void Connector::Abort()
{
    // A lookup under way runs to its end in the pool; its result is no longer delivered.
    m_lookup.setFuture(QFuture<Lookup>());
    m_connecting.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void Connector::LookupDone()
{
    if (m_lookup.future().resultCount() == 0)
        return;
    const Lookup lookup = m_lookup.result();
    if (lookup.error != 0) {
        emit failed(lookup.error);
        return;
    }
    SocketOptions::Failure failure;
    m_fd = SocketOptions::startConnect(lookup.address, m_port, &failure);
    if (m_fd < 0) {
        if (QByteArrayView(failure.api) == "connect")
            emit refusedAtOnce(failure.code);
        else
            emit failed(failure.code);
        return;
    }
    m_connecting = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    connect(m_connecting.get(), &QSocketNotifier::activated, this, &Connector::ConnectDone);
}

void Connector::ConnectDone()
{
    const int fd = m_fd;
    const int error = SocketOptions::connectResult(fd);
    m_connecting.reset();
    m_fd = -1;
    if (error != 0) {
        ::close(fd);
        emit failed(error);
        return;
    }
    emit connected(fd);
}
