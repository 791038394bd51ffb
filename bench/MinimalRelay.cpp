// The least a relay of this wire can do, as the yardstick for the real servers: plain
// epoll, one send per message per connection with TCP_NODELAY, and a buffer only for what
// the kernel did not take. No log, no table beyond the names, no Qt.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The most that may wait for one slow receiver when a further message is queued; a peer that would
// pass it is closed.
constexpr std::size_t OutputLimit = 1024 * 1024;

// The pending bytes are non-empty exactly while epoll watches the socket for room to write.
// Closing is only a mark: the descriptor and the object live on until CloseMarked.
struct Peer {
    int fd = -1;
    std::string name;
    bool loggedIn = false;
    std::string pending;
    bool closing = false;
};

class Relay {
public:
    explicit Relay(int port);
    int Run();

private:
    void Accept();
    void Read(Peer* peer);
    void Flush(Peer* peer);
    void Broadcast(const std::string& message);
    void Send(Peer* peer, const std::string& message);
    void WantWrite(Peer* peer, bool on);
    void CloseMarked();
    std::string MemberList() const;

    int m_listener;
    int m_epoll;
    // Epoll holds plain pointers to the peers, so each needs an address that survives growth and
    // removal in this list.
    std::vector<std::unique_ptr<Peer>> m_peers; // accept order
    std::vector<char> m_buffer = std::vector<char>(64 * 1024);
};

Relay::Relay(int port)
    : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(m_listener, 128) < 0) {
        std::perror("minimal_relay: listen");
        std::exit(1);
    }
    epoll_event event{};
    event.events = EPOLLIN;
    // The null pointer marks the listener; Run tells it from a peer by that.
    event.data.ptr = nullptr;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &event);
}

// Serves each batch of events, then closes the marked peers. A peer marked early in a batch may
// have an event later in it, so freeing it sooner would leave that pointer dangling.
int Relay::Run()
{
    epoll_event events[256];
    for (;;) {
        const int ready = ::epoll_wait(m_epoll, events, 256, -1);
        for (int i = 0; i < ready; ++i) {
            auto* peer = static_cast<Peer*>(events[i].data.ptr);
            if (!peer)
                Accept();
            else if (peer->closing)
                continue;
            else if (events[i].events & EPOLLOUT)
                Flush(peer);
            else
                Read(peer);
        }
        CloseMarked();
    }
}

// Takes one connection per notice; others still waiting are reported again by the next wait.
void Relay::Accept()
{
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_peers.push_back(std::make_unique<Peer>());
    Peer* peer = m_peers.back().get();
    peer->fd = fd;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = peer;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
}

// Takes whatever one recv brings as one whole message. Text of any other kind is ignored, and an
// end of stream or a real error marks the peer.
void Relay::Read(Peer* peer)
{
    const ssize_t got = ::recv(peer->fd, m_buffer.data(), m_buffer.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got <= 0) {
        peer->closing = true;
        return;
    }
    const std::string_view message(m_buffer.data(), std::size_t(got));
    if (message.starts_with("CONNECT ")) {
        peer->name = message.substr(8);
        peer->loggedIn = true;
        Broadcast("IN " + MemberList());
    } else if (message.starts_with("MSG ")) {
        std::string line;
        // The exact final length: for the name "bob" and "MSG hi" it is 5 + 3 + 2 + 6 - 4 = 12,
        // the size of "SEND bob: hi".
        line.reserve(5 + peer->name.size() + 2 + message.size() - 4);
        line.append("SEND ").append(peer->name).append(": ").append(message.substr(4));
        Broadcast(line);
    }
}

// Goes to every open connection, the sender and those not logged in included. Send may mark a peer
// but never removes one, so the walk stays valid.
void Relay::Broadcast(const std::string& message)
{
    for (const auto& peer : m_peers) {
        if (!peer->closing)
            Send(peer.get(), message);
    }
}

void Relay::Send(Peer* peer, const std::string& message)
{
    // While older bytes wait, a new message has to queue behind them, or it would land in the
    // middle of an earlier one.
    if (!peer->pending.empty()) {
        if (peer->pending.size() + message.size() > OutputLimit)
            peer->closing = true;
        else
            peer->pending.append(message);
        return;
    }
    const ssize_t sent =
        ::send(peer->fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        peer->closing = true;
        return;
    }
    // A full socket counts as zero bytes taken, so the whole message is kept. If 600 of 1000 bytes
    // went out, the last 400 are.
    const std::size_t taken = sent < 0 ? 0 : std::size_t(sent);
    if (taken < message.size()) {
        peer->pending.assign(message, taken);
        WantWrite(peer, true);
    }
}

// Runs when the socket has room again and sends what it can; the rest waits for the next notice.
void Relay::Flush(Peer* peer)
{
    const ssize_t sent =
        ::send(peer->fd, peer->pending.data(), peer->pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        peer->closing = errno != EAGAIN && errno != EINTR;
        return;
    }
    peer->pending.erase(0, std::size_t(sent));
    if (peer->pending.empty())
        WantWrite(peer, false);
}

// Watches for room only while something is pending. An idle socket is nearly always writable, and
// epoll_wait would then return at once every time.
void Relay::WantWrite(Peer* peer, bool on)
{
    epoll_event event{};
    event.events = on ? EPOLLIN | EPOLLOUT : EPOLLIN;
    event.data.ptr = peer;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, peer->fd, &event);
}

// Closing after the loop keeps the peer list still while a broadcast walks it; the OUT
// notice may mark further peers, which the next round closes.
void Relay::CloseMarked()
{
    while (std::any_of(m_peers.begin(), m_peers.end(),
                       [](const auto& peer) { return peer->closing; })) {
        // Closing the descriptor also takes it out of the epoll set, so no later event can carry
        // the freed pointer.
        std::erase_if(m_peers, [](const auto& peer) {
            if (peer->closing)
                ::close(peer->fd);
            return peer->closing;
        });
        Broadcast("OUT " + MemberList());
    }
}

// Names in order of arrival, each followed by a comma, the last one too: "a,b,". Connections that
// have not logged in are left out.
std::string Relay::MemberList() const
{
    std::string list;
    for (const auto& peer : m_peers) {
        if (peer->loggedIn)
            list.append(peer->name).push_back(',');
    }
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    Relay relay(argc > 1 ? std::atoi(argv[1]) : 8139);
    return relay.Run();
}
