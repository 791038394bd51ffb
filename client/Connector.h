#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// Why opening or using a connection failed. The two kinds number their codes apart: a host
// lookup's code is getaddrinfo's (EAI_*), everything else the system's errno.
struct ConnectFailure {
    enum class Kind { Lookup, System };
    Kind kind = Kind::System;
    int code = 0;
    friend bool operator==(const ConnectFailure&, const ConnectFailure&) = default;
};

// Opens a TCP connection to a host name: an asynchronous IPv4 lookup (the first address
// found), then a non-blocking connect. Reports an established descriptor or the failure.
class Connector : public QObject {
    Q_OBJECT
public:
    struct Lookup {
        ConnectFailure failure; // code 0 when an address was found
        quint32 address = 0;
    };

    explicit Connector(QObject* parent = nullptr);
    ~Connector() override;

    void open(const QString& host, quint16 port);
    // Forgets an attempt under way; no signal follows.
    void abort();
signals:
    // The host was looked up and the connection is being set up.
    void connecting();
    void connected(int fd);
    void failed(const ConnectFailure& failure);
    // The system refused the connect call itself, before anything went out (an address it
    // cannot reach at all, such as a broadcast address).
    void refusedAtOnce(int errorNumber);

private:
    void lookupDone();
    void connectDone();

    quint16 m_port = 0;
    QFutureWatcher<Lookup> m_lookup;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_connecting;
};
