// Closed-loop load on a chat relay from one thread: N clients log in, K of them send chat
// lines, each only after its previous one reached every receiver, and every client's received bytes
// are checked against what it is owed. Prints one line of results as key=value pairs.
#include "ProcessStats.h"
#include "WireAccount.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Exit status when every byte arrived but some messages were split over two reads.
constexpr int ExitOnlyCuts = 3;

using Clock = std::chrono::steady_clock;
using WireAccount::Dialect;

struct Options {
    int port = 8139;
    int clients = 10;
    int senders = 1;
    double seconds = 2.0;
    double timeout = 30.0;
    int serverPid = 0;
    Dialect dialect = Dialect::Kivo;
};

// loginBytes collects what arrives while logging in. Once measuring starts, received bytes go to
// the WireAccount::Receiver of the same index instead.
struct Client {
    int fd = -1;
    std::string loginBytes;
};

// One chat line in flight: when it left and how many receivers still lack it.
struct Flight {
    Clock::time_point sent;
    int remaining = 0;
};

struct Sender {
    // Entries are never removed, so a sequence number stays a valid index and the size is the
    // number of lines attempted, which Report() uses to find missing ones.
    std::vector<Flight> flights; // index = sequence
    bool waiting = false;        // its previous line has not come back yet
};

// Prints errno, so it has to be called straight after the failing call. Status 2 also stands for
// bad usage and a failed login.
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "loadgen: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

bool ParseOptions(int argc, char** argv, Options* options)
{
    // Options come in pairs. A flag without a value makes argc even, which the final check
    // rejects. Text that is no number reads as 0, which the range checks refuse for the client and
    // sender counts.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--port")
            options->port = std::atoi(value);
        else if (key == "--clients")
            options->clients = std::atoi(value);
        else if (key == "--senders")
            options->senders = std::atoi(value);
        else if (key == "--seconds")
            options->seconds = std::atof(value);
        else if (key == "--timeout")
            options->timeout = std::atof(value);
        else if (key == "--server-pid")
            options->serverPid = std::atoi(value);
        else if (key == "--dialect")
            options->dialect = std::string(value) == "ncat" ? Dialect::Ncat : Dialect::Kivo;
        else
            return false;
    }
    return argc % 2 == 1 && options->clients >= 2 && options->clients <= 999 &&
           options->senders >= 1 && options->senders <= options->clients;
}

double Micros(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

// Picks the nearest rank without a full sort: for five samples, 0.50 gives index int(2.5) = 2 and
// 0.99 gives int(4.46) = 4. nth_element reorders the samples, so their arrival order is lost. No
// samples gives 0, as for echo times on a relay that does not echo.
double Percentile(std::vector<double>& samples, double fraction)
{
    if (samples.empty())
        return 0;
    const auto index = std::size_t(fraction * double(samples.size() - 1) + 0.5);
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(index), samples.end());
    return samples[index];
}

// One index names a client throughout: its place in m_clients and m_receivers, its epoll tag and,
// for the first clients, its place in m_senders. Run() logs everybody in, measures, then reports;
// all of it happens on one thread, so nothing is locked.
class LoadRun {
public:
    explicit LoadRun(const Options& options);
    ~LoadRun();
    int Run();

private:
    int Connect();
    bool LogIn();
    bool Pump(const std::function<bool()>& done);
    void Measure();
    void OnReadable(int client);
    void OnDelivery(int receiver, int sender, std::int64_t sequence);
    void SendNext(int sender);
    bool Receives(int receiver, int sender) const;
    int ReceiversPerLine() const;
    int Report();

    Options m_options;
    int m_epoll;
    Clock::time_point m_deadline;
    // Set by Measure() before the first SendNext(), which compares the clock with it.
    Clock::time_point m_stopSending;
    Clock::time_point m_start;
    Clock::time_point m_lastDelivery;
    std::vector<Client> m_clients;
    std::vector<WireAccount::Receiver> m_receivers;
    std::vector<Sender> m_senders;
    std::vector<double> m_completion;
    std::vector<double> m_echo;
    // Shared by Pump() and OnReadable(). Its contents last only until the next recv, so each must
    // use up or copy the bytes at once.
    std::vector<char> m_buffer = std::vector<char>(1 << 20);
    // Lines that at least one receiver still lacks. Measure() cannot finish early while this is
    // above zero.
    std::int64_t m_inFlight = 0;
    std::int64_t m_disconnected = 0;
    std::int64_t m_sendErrors = 0;
    long m_rssLoggedInKb = 0;
    double m_serverCpuSeconds = 0;
};

LoadRun::LoadRun(const Options& options)
    : m_options(options)
    , m_epoll(epoll_create1(EPOLL_CLOEXEC))
    , m_senders(std::size_t(options.senders))
{
    if (m_epoll < 0)
        Fail("epoll_create1");
    // The timeout counts from construction, so logging in and measuring share it. A slow login
    // leaves less time for the load.
    m_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.timeout));
    for (int client = 0; client < options.clients; ++client)
        m_receivers.emplace_back(options.dialect, options.senders);
}

LoadRun::~LoadRun()
{
    for (const Client& client : m_clients)
        ::close(client.fd);
    ::close(m_epoll);
}

int LoadRun::Connect()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(m_options.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        Fail("connect");
    // Without this, Nagle's algorithm could hold back a small line until earlier data is
    // acknowledged, and the delay would show up in the latencies.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int index = int(m_clients.size());
    epoll_event event{};
    event.events = EPOLLIN;
    // The index is stored instead of the descriptor, so an event leads straight to the client and
    // its receiver.
    event.data.u32 = std::uint32_t(index);
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) < 0)
        Fail("epoll_ctl");
    m_clients.push_back({fd, {}});
    return index;
}

// Reads into each client's login bytes until done() holds; false on timeout or a close.
bool LoadRun::Pump(const std::function<bool()>& done)
{
    epoll_event events[256];
    while (!done()) {
        if (Clock::now() > m_deadline)
            return false;
        // The 10 ms limit brings the loop back to the deadline check even when nothing arrives.
        // Epoll is level-triggered here, so bytes left after one recv are reported again.
        const int ready = ::epoll_wait(m_epoll, events, 256, 10);
        for (int i = 0; i < ready; ++i) {
            Client& client = m_clients[events[i].data.u32];
            const ssize_t got = ::recv(client.fd, m_buffer.data(), m_buffer.size(), 0);
            if (got <= 0)
                return false;
            client.loginBytes.append(m_buffer.data(), std::size_t(got));
        }
    }
    return true;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A kivo relay sends the member list to everybody after each login; ncat tells everybody
// who arrived and who was there already, two lines per arrival.
bool LoadRun::LogIn()
{
    const bool ncat = m_options.dialect == Dialect::Ncat;
    for (int index = 0; index < m_options.clients; ++index) {
        // Clients join strictly one at a time. That makes the expected list predictable: the
        // client with index 2 waits for the list of three members.
        const int client = Connect();
        if (!ncat) {
            const std::string login = WireAccount::LoginMessage(client);
            if (::send(m_clients[std::size_t(client)].fd, login.data(), login.size(),
                       MSG_NOSIGNAL) < 0)
                return false;
        }
        const std::string list = "IN " + WireAccount::MemberList(client + 1);
        const bool arrived = Pump([&] {
            const std::string& bytes = m_clients[std::size_t(client)].loginBytes;
            // The newline is needed too, since the phrase may arrive before the rest of its line.
            return ncat ? bytes.find("already connected:") != std::string::npos &&
                              EndsWith(bytes, "\n")
                        : EndsWith(bytes, list);
        });
        if (!arrived)
            return false;
    }
    // The loop above waited only for each newcomer. This second wait lets the older clients take
    // in the last announcements, which would otherwise turn up in the measured streams.
    const std::string list = "IN " + WireAccount::MemberList(m_options.clients);
    const bool settled = Pump([&] {
        for (std::size_t client = 0; client < m_clients.size(); ++client) {
            const std::string& bytes = m_clients[client].loginBytes;
            // A client sees its own arrival and all later ones. With 10 clients, the first expects
            // 20 lines and the last expects 2.
            const bool seen = ncat ? std::count(bytes.begin(), bytes.end(), '\n') ==
                                         2 * std::ptrdiff_t(m_clients.size() - client)
                                   : EndsWith(bytes, list);
            if (!seen)
                return false;
        }
        return true;
    });
    if (!settled) {
        for (std::size_t client = 0; client < m_clients.size(); ++client)
            std::fprintf(stderr, "loadgen: client %zu got at login: %s\n", client,
                         m_clients[client].loginBytes.c_str());
    }
    for (Client& client : m_clients)
        client.loginBytes.clear();
    return settled;
}

bool LoadRun::Receives(int receiver, int sender) const
{
    return m_options.dialect == Dialect::Kivo || receiver != sender;
}

int LoadRun::ReceiversPerLine() const
{
    return m_options.dialect == Dialect::Kivo ? m_options.clients : m_options.clients - 1;
}

void LoadRun::SendNext(int sender)
{
    Sender& state = m_senders[std::size_t(sender)];
    // Past the stop time no new line leaves. Clearing the flag is what tells Measure() that this
    // sender is done.
    if (Clock::now() >= m_stopSending) {
        state.waiting = false;
        return;
    }
    const auto sequence = std::int64_t(state.flights.size());
    const std::string message = WireAccount::ChatMessage(sender, sequence);
    // Recorded before the send, so the time inside send() counts as latency and a failed send
    // still counts as a line that is owed.
    state.flights.push_back({Clock::now(), ReceiversPerLine()});
    state.waiting = true;
    ++m_inFlight;
    const ssize_t sent = ::send(m_clients[std::size_t(sender)].fd, message.data(), message.size(),
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    // MSG_DONTWAIT keeps a full socket from blocking the only thread. A short or refused send is
    // counted and not retried.
    if (sent != ssize_t(message.size()))
        ++m_sendErrors;
}

void LoadRun::OnDelivery(int receiver, int sender, std::int64_t sequence)
{
    const auto now = Clock::now();
    m_lastDelivery = now;
    // SendNext() appends to this same vector and may move it, so the reference must not be used
    // after that call.
    Flight& flight = m_senders[std::size_t(sender)].flights[std::size_t(sequence)];
    const bool echo = receiver == sender;
    if (echo)
        m_echo.push_back(Micros(now - flight.sent));
    // The last receiver to get the line sets its completion time, so this measures the slowest
    // delivery and not the average.
    if (--flight.remaining == 0) {
        --m_inFlight;
        m_completion.push_back(Micros(now - flight.sent));
    }
    // The next line leaves once every receiver has this one, so a sender never overtakes
    // itself at a slow receiver, and relays that do not echo are paced alike.
    if (flight.remaining == 0)
        SendNext(sender);
}

void LoadRun::OnReadable(int client)
{
    Client& state = m_clients[std::size_t(client)];
    const ssize_t got = ::recv(state.fd, m_buffer.data(), m_buffer.size(), 0);
    if (got <= 0) {
        // Nothing to read yet, or a signal, is not a disconnect; the next epoll_wait reports the
        // socket again if it has data.
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // A closed socket stays readable, so leaving it registered would wake the loop and count
        // the same loss again and again. The descriptor itself is closed by the destructor.
        ++m_disconnected;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, state.fd, nullptr);
        return;
    }
    // One recv is passed on as one Read, so the figures for cut messages and messages per read
    // depend on where recv happened to stop.
    m_receivers[std::size_t(client)].Read(
        std::string_view(m_buffer.data(), std::size_t(got)),
        [&](int sender, std::int64_t sequence) { OnDelivery(client, sender, sequence); });
}

void LoadRun::Measure()
{
    // Taken after the login, so the server's CPU time per delivery leaves out the cost of
    // connecting.
    const double cpuBefore = ProcessStats::CpuSeconds(m_options.serverPid);
    m_start = Clock::now();
    // A starting value for runs in which nothing is delivered; Report() then raises the zero
    // duration to a microsecond and avoids dividing by zero.
    m_lastDelivery = m_start;
    m_stopSending = m_start + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(m_options.seconds));
    // One line per sender starts the loop. After that, OnDelivery() sends each next line when the
    // previous one is complete.
    for (int sender = 0; sender < m_options.senders; ++sender)
        SendNext(sender);
    epoll_event events[256];
    while (Clock::now() < m_deadline) {
        bool anyWaiting = false;
        for (const Sender& sender : m_senders)
            anyWaiting = anyWaiting || sender.waiting;
        if (!anyWaiting && m_inFlight == 0)
            break;
        if (Clock::now() > m_stopSending + std::chrono::seconds(5))
            break; // drained as far as it will; the rest counts as missing
        const int ready = ::epoll_wait(m_epoll, events, 256, 10);
        for (int i = 0; i < ready; ++i)
            OnReadable(int(events[i].data.u32));
    }
    m_serverCpuSeconds = ProcessStats::CpuSeconds(m_options.serverPid) - cpuBefore;
}

int LoadRun::Run()
{
    if (!LogIn()) {
        std::fprintf(stderr, "loadgen: the %d clients did not all log in\n", m_options.clients);
        return 2;
    }
    // Read between login and load, so the figure covers connected but idle clients. Without a
    // server pid it stays 0.
    if (m_options.serverPid > 0)
        m_rssLoggedInKb = ProcessStats::ResidentKb(m_options.serverPid);
    Measure();
    return Report();
}

int LoadRun::Report()
{
    std::int64_t lines = 0;
    for (const Sender& sender : m_senders)
        lines += std::int64_t(sender.flights.size());
    std::int64_t delivered = 0, reads = 0, cut = 0, missing = 0, broken = 0, partial = 0, bytes = 0;
    for (int receiver = 0; receiver < m_options.clients; ++receiver) {
        const WireAccount::Receiver& account = m_receivers[std::size_t(receiver)];
        delivered += account.Messages();
        reads += account.Reads();
        cut += account.Cut();
        bytes += account.Bytes();
        partial += account.HasPartial() ? 1 : 0;
        if (account.Broken()) {
            ++broken;
            std::fprintf(stderr, "loadgen: client %d: %s\n", receiver,
                         account.FirstError().c_str());
        }
        // Only owed pairs are checked, or each ncat sender would seem to miss all of its own
        // lines.
        for (int sender = 0; sender < m_options.senders; ++sender) {
            if (Receives(receiver, sender))
                missing += account.Missing(
                    sender, std::int64_t(m_senders[std::size_t(sender)].flights.size()));
        }
    }
    // The sum mixes units: messages, streams, connections and sends. One fault can count more than
    // once, as a disconnected client also misses lines, so only zero or non-zero says much.
    const std::int64_t errors = cut + missing + broken + partial + m_disconnected + m_sendErrors;
    if (errors > 0)
        std::fprintf(stderr,
                     "loadgen: account: %lld cut, %lld missing, %lld broken streams, "
                     "%lld partial, %lld disconnected, %lld failed sends\n",
                     (long long)cut, (long long)missing, (long long)broken, (long long)partial,
                     (long long)m_disconnected, (long long)m_sendErrors);
    // Time runs to the last delivery and not to the end of the loop, so waiting for lines that
    // never come does not lower the rate.
    const double elapsed = std::max(1e-6, Micros(m_lastDelivery - m_start) / 1e6);
    // Results go to stdout and diagnostics to stderr, so a script can read the one line of pairs
    // even when there were errors.
    std::printf("lines=%lld deliveries=%lld bytes=%lld seconds=%.3f deliveries_per_s=%.0f "
                "completion_p50_us=%.1f completion_p99_us=%.1f completion_max_us=%.1f "
                "echo_p50_us=%.1f echo_p99_us=%.1f msgs_per_read=%.3f "
                "server_cpu_ns_per_delivery=%.1f server_rss_loggedin_kb=%ld errors=%lld\n",
                (long long)lines, (long long)delivered, (long long)bytes, elapsed,
                double(delivered) / elapsed, Percentile(m_completion, 0.50),
                Percentile(m_completion, 0.99), Percentile(m_completion, 1.0),
                Percentile(m_echo, 0.50), Percentile(m_echo, 0.99),
                reads > 0 ? double(delivered) / double(reads) : 0.0,
                delivered > 0 ? m_serverCpuSeconds * 1e9 / double(delivered) : 0.0, m_rssLoggedInKb,
                (long long)errors);
    // A message split over two reads is what any relay does once a receiver's socket is
    // full (the rest follows when it drains): an error for this wire, but not lost bytes.
    if (errors == cut && cut > 0)
        return ExitOnlyCuts;
    // Any error other than cuts gives 1, even if cuts occurred too: 4 cuts alone exit with 3, but
    // 4 cuts and 1 missing line exit with 1.
    return errors == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: kivo_loadgen [--port P] [--clients N] [--senders K] "
                     "[--seconds S] [--timeout S] [--server-pid PID] [--dialect kivo|ncat]\n");
        return 2;
    }
    LoadRun run(options);
    return run.Run();
}
