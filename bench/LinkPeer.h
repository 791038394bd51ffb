#pragma once

#include "LinkTally.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <netinet/tcp.h>

class Connection;
class QThread;

// One chat connection of kivo_link_probe, read by net/'s Connection as the client reads
// (unbounded reads, TCP_NODELAY). A reader runs on a thread of its own, as a client on its
// own machine would, so one reader's work never delays another's reads; what it was handed
// is kept under a lock for the probe's thread to look at.
class LinkPeer {
public:
    using Clock = std::chrono::steady_clock;

    // A message as it was handed over: what the judge made of it, when, in which group.
    struct Arrival {
        LinkTally::Verdict verdict;
        qsizetype size;
        int group;
        Clock::time_point at;
        bool logout; // a forged message that starts as "OUT " does
    };
    // Called on the peer's thread for every message; null for a peer nobody judges.
    using Judge = std::function<Arrival(QByteArrayView message, Clock::time_point at)>;

    LinkPeer(QByteArray name, Judge judge);
    ~LinkPeer();
    LinkPeer(const LinkPeer&) = delete;
    LinkPeer& operator=(const LinkPeer&) = delete;

    const QByteArray& name() const { return m_name; }
    // Connects (at most 5 s) on a thread of its own or on the caller's.
    bool open(quint32 server, quint16 port, bool ownThread);
    // One message, handed to the connection on its thread.
    void send(const QByteArray& message);
    // Sends the kernel did not take whole at once: the rest leaves later, and TCP_NODELAY
    // sends the last, short segment of what it took meanwhile.
    int partialSends() const { return m_partialSends; }

    qsizetype receivedBytes() const;
    bool hasReceived(const QByteArray& bytes, qsizetype from = 0) const;
    double quietMs() const;
    std::vector<Arrival> arrivals() const;
    // False when the socket does not say.
    bool tcpInfo(tcp_info* info) const;
    quint16 localPort() const;

private:
    void take(QByteArrayView bytes);

    QByteArray m_name;
    Judge m_judge;
    int m_fd = -1;
    std::unique_ptr<QThread> m_thread;
    // Lives on m_thread, or on the caller's when there is none; owns the connection.
    std::unique_ptr<QObject> m_context;
    Connection* m_connection = nullptr;
    std::atomic<int> m_partialSends{0};

    mutable QMutex m_lock;
    QByteArray m_stream; // every byte handed over, in order
    std::vector<Arrival> m_arrivals;
    Clock::time_point m_lastArrival = Clock::now();
};
