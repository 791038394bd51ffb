#include "SocketPoller.h"

#include <QSocketNotifier>

#include <sys/epoll.h>
#include <unistd.h>

namespace {

// Ready sockets taken per pass of the event loop; more wait for the next pass.
constexpr int EventsPerPass = 64;

// As QSocketNotifier has it: an error or a hang-up wakes either side.
constexpr unsigned ReadableEvents = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr unsigned WritableEvents = EPOLLOUT | EPOLLHUP | EPOLLERR;

} // namespace

SocketPoller::SocketPoller(QObject* parent)
    : QObject(parent)
    , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{
    if (m_epoll < 0)
        return;
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SocketPoller::dispatch);
}

SocketPoller::~SocketPoller()
{
    if (m_epoll >= 0)
        ::close(m_epoll);
}

quint64 SocketPoller::watch(int fd, Handler readable, Handler writable)
{
    const quint64 id = m_nextWatch++;
    m_watches.emplace(id, Watch{fd, std::move(readable), std::move(writable)});
    return id;
}

void SocketPoller::setReading(quint64 id, bool on)
{
    const auto found = m_watches.find(id);
    if (found == m_watches.end() || found->second.reading == on)
        return;
    found->second.reading = on;
    update(id, found->second);
}

void SocketPoller::setWriting(quint64 id, bool on)
{
    const auto found = m_watches.find(id);
    if (found == m_watches.end() || found->second.writing == on)
        return;
    found->second.writing = on;
    update(id, found->second);
}

void SocketPoller::unwatch(quint64 id)
{
    const auto found = m_watches.find(id);
    if (found == m_watches.end())
        return;
    if (found->second.registered)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, found->second.fd, nullptr);
    m_watches.erase(found);
}

// A socket with both sides off leaves the epoll set: epoll reports errors and hang-ups even
// when nothing is asked for, and the loop would wake for them without end.
void SocketPoller::update(quint64 id, Watch& watch)
{
    epoll_event event{};
    event.events = (watch.reading ? unsigned(EPOLLIN | EPOLLRDHUP) : 0u) |
                   (watch.writing ? unsigned(EPOLLOUT) : 0u);
    event.data.u64 = id;
    if (event.events == 0) {
        if (watch.registered)
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, watch.fd, nullptr);
        watch.registered = false;
    } else if (watch.registered) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, watch.fd, &event);
    } else {
        watch.registered = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, watch.fd, &event) == 0;
    }
}

// Each event names its watch by id, so that one a handler has removed meanwhile is skipped.
void SocketPoller::dispatch()
{
    epoll_event events[EventsPerPass];
    const int ready = ::epoll_wait(m_epoll, events, EventsPerPass, 0);
    for (int index = 0; index < ready; ++index) {
        const quint64 id = events[index].data.u64;
        const unsigned happened = events[index].events;
        auto found = m_watches.find(id);
        if (found != m_watches.end() && found->second.reading && (happened & ReadableEvents)) {
            const Handler readable = found->second.readable;
            readable();
            found = m_watches.find(id);
        }
        if (found != m_watches.end() && found->second.writing && (happened & WritableEvents)) {
            const Handler writable = found->second.writable;
            writable();
        }
    }
}
