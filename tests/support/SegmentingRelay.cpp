/*
 * Forwards TCP connections on loopback from a single thread, passing on each byte stream in small
 * pieces with a pause after each. The constructor opens the listener and a wake pipe before it
 * starts run(), which polls both along with the open streams. An accepted client is paired with a
 * new connection to the target, and the pair gives two Stream entries, one for each direction. The
 * destructor ends the loop through the pipe and joins the thread before it closes the descriptors
 * the loop polls.
 */
#include "SegmentingRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// Each write is sent at once. With TCP timestamps a full segment carries 12 bytes less than
// the MSS announced.
void shapeSegments(int fd, int payload)
{
    // A payload of 1448 gives an MSS of 1460. The MSS is announced in the handshake, so this has
    // to run before connect() or listen().
    const int mss = payload + 12;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int connectTo(quint16 port, int segment)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    shapeSegments(fd, segment);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* bytes, ssize_t size)
{
    // send() may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
    // closed peer into an error return; a SIGPIPE would end the whole test process.
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size_t(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= sent;
    }
    return true;
}

// One direction of one relayed connection.
struct Stream {
    int from;
    int to;
    int segment;
    bool open = true;
};

} // namespace

SegmentingRelay::SegmentingRelay(quint16 targetPort, std::chrono::microseconds gap)
    : SegmentingRelay(targetPort, Shape{}, gap)
{
}

SegmentingRelay::SegmentingRelay(quint16 targetPort, const Shape& shape,
                                 std::chrono::microseconds gap)
    : m_target(targetPort)
    , m_shape(shape)
    , m_gap(gap)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Accepted sockets inherit it.
    shapeSegments(m_listener, shape.clientSegment > 0 ? shape.clientSegment : shape.segment);
    // Port 0 lets the kernel choose a free port, which getsockname() then writes back into
    // address. If a step fails, port() stays 0 and no thread is started.
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

SegmentingRelay::~SegmentingRelay()
{
    // There is no thread to join when the constructor returned early. The byte is never read: it
    // only makes the pipe readable, which wakes a poll() that has no timeout.
    if (m_thread.joinable()) {
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], "x", 1);
        m_thread.join();
    }
    for (int fd : {m_listener, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void SegmentingRelay::run()
{
    std::vector<Stream> streams;
    // One segment long, so that a single recv() cannot take more than one segment's worth.
    std::vector<char> segment(size_t(m_shape.segment));
    for (;;) {
        // Rebuilt each round, with the stream at index i watched at index i + 2. A closed stream
        // keeps its slot with descriptor -1, which poll() ignores, so the indexes still match.
        std::vector<pollfd> watched{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const Stream& stream : streams)
            watched.push_back({stream.open ? stream.from : -1, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents != 0)
            break;
        if (watched[1].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? connectTo(m_target, m_shape.segment) : -1;
            if (server >= 0) {
                streams.push_back({client, server, m_shape.segment});
                streams.push_back({server, client, m_shape.segment});
            } else if (client >= 0) {
                ::close(client);
            }
        }
        // Streams accepted just now were not polled yet.
        for (size_t i = 0; i + 2 < watched.size(); ++i) {
            Stream& stream = streams[i];
            if (!(watched[i + 2].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = ::recv(stream.from, segment.data(), size_t(stream.segment), 0);
            if (got <= 0 || !sendAll(stream.to, segment.data(), got)) {
                // The end of one direction is passed on as a FIN while the other direction goes
                // on. The descriptors stay open until the loop ends, because the opposite stream
                // uses the same two.
                stream.open = false;
                ::shutdown(stream.to, SHUT_WR);
                continue;
            }
            std::this_thread::sleep_for(m_gap);
        }
    }
    // Each connection's two descriptors appear once as a stream's source.
    for (const Stream& stream : streams)
        ::close(stream.from);
}
