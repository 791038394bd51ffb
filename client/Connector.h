#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// Opens a TCP connection to a host name: an asynchronous IPv4 lookup (the first address
// found), then a non-blocking connect. Reports an established descriptor or an error number:
// the lookup's getaddrinfo code, or the system's errno for the connect.
class Connector : public QObject {
    Q_OBJECT
public:
    struct Lookup {
        int error = 0; // getaddrinfo's code (errno for EAI_SYSTEM)
        quint32 address = 0;
    };

    explicit Connector(QObject* parent = nullptr);
    ~Connector() override;

    void Open(const QString& host, quint16 port);
    // Forgets an attempt under way; no signal follows.
    void Abort();
signals:
    void connected(int fd);
    void failed(int errorNumber);
    // The system refused the connect call itself, before anything went out (an address it
    // cannot reach at all, such as a broadcast address).
    void refusedAtOnce(int errorNumber);

private:
    void LookupDone();
    void ConnectDone();

    quint16 m_port = 0;
    QFutureWatcher<Lookup> m_lookup;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_connecting;
};
