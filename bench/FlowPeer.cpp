/*
 * Connects blocking, then does all further traffic on non-blocking sockets, so one thread can
 * serve many peers in turn. Pump polls the open peers and lets each ready one append to its own
 * buffer; LogIn and Settle repeat it in 5 ms slices until the bytes they want are there.
 * RateReader and Paster hold their own progress and advance a little at each Step, so the caller
 * has to keep stepping them. The remaining functions observe the server from outside, through
 * /proc and the file system.
 */
#include "FlowPeer.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

double MillisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool Dial(int fd, std::uint32_t source, int receiveBuffer)
{
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The port is chosen at connect, so closed connections' ports are reused as loopback allows.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    // A connect the backlog does not take gives up instead of waiting for SYN retries.
    const timeval patience{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(source);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(Loopback);
    server.sin_port = htons(ChatPort);
    // A negative descriptor may come this far: the option calls above merely fail on it, and this
    // test turns it into false. The local port is still 0 at the bind, which leaves its choice to
    // the kernel.
    return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
           ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
}

bool DialAndClose(std::uint32_t source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = Dial(fd, source, 0);
    if (fd >= 0)
        ::close(fd);
    return connected;
}

// The descriptor is declared before the open flag, so the socket exists when Dial runs. O_NONBLOCK
// is set only after the connect, which would otherwise return at once with EINPROGRESS and count
// as failed.
Peer::Peer(std::uint32_t source, int receiveBuffer)
    : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    , open(Dial(fd, source, receiveBuffer))
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

Peer::~Peer()
{
    if (fd >= 0)
        ::close(fd);
}

// After a partial send the bytes already taken stay in the stream and open is unchanged, so false
// does not mean that nothing went out.
bool Peer::Send(std::string_view message)
{
    return open &&
           ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == ssize_t(message.size());
}

void Peer::Read(std::size_t most)
{
    char buffer[65536];
    std::size_t taken = 0;
    while (open && taken < most) {
        // The size asked for is at least 1, because taken is below most here; a result of 0
        // therefore means the end of the stream.
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, most - taken), 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (got <= 0) {
            open = false;
            return;
        }
        received.append(buffer, std::size_t(got));
        taken += std::size_t(got);
        // Ends are cumulative: reads of 100 and then 50 bytes on a fresh peer record 100 and 150.
        if (timed)
            arrivals.push_back({received.size(), Clock::now()});
    }
}

bool Peer::HasClosed() const
{
    pollfd entry{fd, POLLIN | POLLRDHUP, 0};
    // Waiting data alone also makes poll return 1, so the mask leaves POLLIN out of the verdict.
    return !open ||
           (::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)));
}

int Peer::Unacknowledged() const
{
    int count = 0;
    return ::ioctl(fd, SIOCOUTQ, &count) == 0 ? count : 0;
}

std::uint16_t Peer::LocalPort() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

// The two vectors run in step, so entry i belongs to polled[i] even when closed peers were
// skipped.
void Pump(const std::vector<Peer*>& peers, int timeoutMs)
{
    std::vector<pollfd> entries;
    std::vector<Peer*> polled;
    for (Peer* peer : peers) {
        if (peer->open) {
            entries.push_back({peer->fd, POLLIN, 0});
            polled.push_back(peer);
        }
    }
    // With no open peer, poll still sleeps for the timeout, which keeps the loops around Pump from
    // spinning.
    if (::poll(entries.data(), entries.size(), timeoutMs) <= 0)
        return;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Hang-ups and errors count too: the read then fails or returns 0 and marks the peer
        // closed.
        if (entries[i].revents != 0)
            polled[i]->Read();
    }
}

RateReader::RateReader(double rate, int receiveBuffer)
    : bytesPerSecond(rate)
    , peer(Loopback, receiveBuffer)
{
}

void RateReader::Step()
{
    // The allowance is a running total, so time lost between steps is made up later. At 20000
    // bytes per second, 250 ms allow 5000 bytes; with 4200 received, up to 800 more are read.
    const auto allowed = std::size_t(MillisSince(start) * bytesPerSecond / 1000.0);
    if (allowed > peer.received.size())
        peer.Read(allowed - peer.received.size());
}

void Paster::Step(bool more)
{
    // Taken comes last because it scans /proc, which is needless while a line is unfinished or no
    // more are wanted.
    if (sent == line.size() && more && Taken()) {
        ++lines;
        const std::string head = "MSG paste-" + std::to_string(lines) + "-";
        // Overwrites as many bytes as the head has, so a line longer than its head keeps its
        // length as the number gains digits.
        line.replace(0, head.size(), head);
        sent = 0;
    }
    while (peer.open && sent < line.size()) {
        const ssize_t done =
            ::send(peer.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done <= 0)
            return;
        sent += std::size_t(done);
    }
}

bool Paster::Taken() const
{
    // Acknowledged bytes may still sit in the server's receive queue, so both must be empty. A
    // missing row gives -1 and counts as not taken.
    return peer.Unacknowledged() == 0 && ServerUnread(peer.LocalPort()) == 0;
}

bool LogIn(Peer& peer, std::string_view name, const std::vector<Peer*>& others, int timeoutMs)
{
    if (!peer.Send("CONNECT " + std::string(name)))
        return false;
    std::vector<Peer*> peers = others;
    peers.push_back(&peer);
    const auto start = Clock::now();
    // The first bytes end the wait, so a peer that already holds some is judged by those.
    while (peer.open && peer.received.empty() && MillisSince(start) < timeoutMs)
        Pump(peers, 5);
    return peer.open && peer.received.starts_with("IN ");
}

bool Settle(const std::vector<Peer*>& peers, const std::string& tail, int timeoutMs)
{
    const auto start = Clock::now();
    while (MillisSince(start) < timeoutMs) {
        // The tail must be the very last bytes; anything received after it makes the peer wait on.
        if (std::all_of(peers.begin(), peers.end(),
                        [&](const Peer* peer) { return peer->received.ends_with(tail); }))
            return true;
        Pump(peers, 5);
    }
    return false;
}

long ServerUnread(std::uint16_t clientPort)
{
    // Rows read "sl local rem st tx_queue:rx_queue ...", addresses as hex "0100007F:1FA3".
    char local[8], remote[8];
    std::snprintf(local, sizeof local, ":%04X", ChatPort);
    std::snprintf(remote, sizeof remote, ":%04X", clientPort);
    std::ifstream table("/proc/net/tcp");
    std::string row;
    std::getline(table, row);
    while (std::getline(table, row)) {
        std::istringstream fields(row);
        std::string slot, from, to, state, queues;
        fields >> slot >> from >> to >> state >> queues;
        // Over loopback both ends have a row; the chat port as local address picks the server's. A
        // queue field of 00000000:0000012C yields 300.
        if (from.ends_with(local) && to.ends_with(remote))
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

bool IsAlive(int pid)
{
    // The script that started the server reaps it only at the end: a dead one is a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return false;
    // The command name may itself contain spaces and parentheses, so the state is found from the
    // last one: "7 (a) b) S" gives S.
    const char state = line[line.rfind(')') + 2];
    return state != 'Z' && state != 'X';
}

long FileBytes(const char* path)
{
    struct stat info {};
    // A failed stat gives -1, which keeps it apart from an empty file's 0.
    return ::stat(path, &info) == 0 ? long(info.st_size) : -1;
}

int CountLines(const char* path, std::string_view text)
{
    std::ifstream file(path);
    std::string line;
    int count = 0;
    while (std::getline(file, line))
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

double Percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return -1;
    std::sort(samples.begin(), samples.end());
    // Rounds to the nearest rank: for 10 samples and 0.9, 8.1 + 0.5 gives index 8, the ninth
    // smallest. The fraction must lie within 0 to 1.
    return samples[std::size_t(fraction * double(samples.size() - 1) + 0.5)];
}
