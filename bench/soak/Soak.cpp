// Soak run against the console server: thousands of connect / login / chat / close cycles
// with up to a hundred clients at once, some of which reset, never read or send random
// bytes, while a few steady readers stay connected throughout. Afterwards the server must
// still take a login, hold as many descriptors as before, not have grown, and every steady
// reader must have received the same bytes, holding every chat line it was owed exactly once.
//
// Usage: kivo_soak <kivoservd> [--cycles N] [--concurrency C] [--seconds S] [--seed X]
// Run it in a network namespace of its own (soak.sh does): the server takes port 8139.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Every connection here goes to this port on the loopback address.
constexpr unsigned short Port = 8139;
constexpr int SteadyReaders = 4;
// The server holds 100 connections; closes it has not seen yet still count against them,
// and on a loaded machine it trails the clients' closes by more than a handful.
constexpr int MaxConcurrency = 100 - SteadyReaders - 16;
// Counted from Actor::since, which Connected restarts: one span for connecting, then one for login
// and echo together.
constexpr auto ActorPatience = std::chrono::seconds(20);
// People do not all press the button in the same millisecond; a storm of connects is the
// hostile-peer test's (tests/server/HostilePeerTest.cpp).
constexpr long LoginsInFlight = 5;

// Defaults for a run without flags. Parse clamps the concurrency to 1 to 80, since 100 less 4
// readers and 16 spare leaves 80.
struct Options {
    std::string server;
    int cycles = 3000;
    int concurrency = MaxConcurrency;
    int seconds = 300;
    unsigned seed = 8139;
};

// The kind decides in Connected what a client does once its connection stands; only Reader lasts
// for the whole run.
enum class Kind { Reader, Normal, Resetter, NonReader, RandomBytes, Silent };
// A Normal client goes through Connecting, WaitIn, WaitEcho and Done. A NonReader goes from
// Connecting to Idle, a Reader to Reading.
enum class State { Connecting, WaitIn, WaitEcho, Idle, Reading, Done };

// One client connection. Epoll keeps the plain address of this object, so it must not move or be
// freed while its descriptor is watched.
struct Actor {
    int fd = -1;
    Kind kind = Kind::Normal;
    State state = State::Connecting;
    int id = 0;
    std::string name;
    std::string received;
    Clock::time_point since = Clock::now();
    Clock::time_point closeAt;
};

// Tallies for the whole run. Readers are left out of started, so the cycle count covers the
// short-lived clients alone.
struct Figures {
    int started = 0;
    int finished = 0;
    int normal = 0;
    int failures = 0;
    // Echo lines of the Normal clients; CheckReaders looks for each of them in every steady
    // reader's stream.
    std::vector<std::string> owed;
};

// Reports at once and returns the new total, so a caller can use the result as a nonzero failure
// mark.
int Fail(Figures& figures, const std::string& what)
{
    std::fprintf(stderr, "soak: %s\n", what.c_str());
    return ++figures.failures;
}

int ConnectNonBlocking()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A non-blocking connect normally reports EINPROGRESS; the real outcome is fetched later in
    // Connected.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes a single send and returns true only if the kernel took all bytes. MSG_NOSIGNAL makes a
// closed peer an error instead of a SIGPIPE that would end the run.
bool SendAll(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

void Reset(int fd)
{
    // Lingering switched on with a time of zero makes close drop unsent data and send a reset
    // instead of an orderly end.
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
}

long CountDescriptors(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return -1;
    long count = 0;
    // Skips "." and "..", since the entries for descriptors are plain numbers.
    while (const dirent* entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

// The count once it has held still for a while: closes the server has yet to see settle.
long SettledDescriptors(pid_t pid, long expected = -1)
{
    // No count can be -2, not even the -1 for an unreadable folder, so at least one pause and
    // second look take place.
    long previous = -2;
    long count = CountDescriptors(pid);
    // Stops when two counts 100 ms apart agree and, if a count is expected, match it. After 100
    // rounds, about ten seconds, the last count is returned as it is, so a leak shows up as a
    // difference.
    for (int i = 0; i < 100 && (count != previous || (expected >= 0 && count != expected)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        previous = count;
        count = CountDescriptors(pid);
    }
    return count;
}

long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    // Reads the first word of a line and drops the rest, until the VmRSS line yields its number.
    // Without such a line the result is -1.
    while (status >> key) {
        long value = 0;
        if (key == "VmRSS:" && status >> value)
            return value;
        status.ignore(4096, '\n');
    }
    return -1;
}

pid_t StartServer(const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl failed. _Exit leaves the stdio buffers copied from the parent
        // unflushed; the parent notices the failure because its probe logins go unanswered.
        std::_Exit(127);
    }
    return pid;
}

// Blocking login used to wait for the server and, at the end, to prove it still serves.
bool LoginWorks(const std::string& name)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Limits each recv to five seconds; on timeout it returns -1 and the loop ends without an
    // answer.
    const timeval patience{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        SendAll(fd, "CONNECT " + name)) {
        std::string got;
        char buffer[4096];
        ssize_t n;
        while (!answered && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            got.append(buffer, size_t(n));
            // The server's answer holds the member list, so the own name followed by a comma shows
            // that the login was taken. The search covers all bytes so far because the list may
            // arrive in pieces.
            answered = got.find(name + ",") != std::string::npos;
        }
    }
    ::close(fd);
    return answered;
}

// Drives all clients from one thread. Start opens a connection and registers it, Poll hands events
// to Handle, and Handle calls Connected or Readable, which move the actor on or finish it. Finish
// only marks an actor Done; CheckPatience removes it later, outside the event loop. Run sets the
// order of the whole test.
class Soak {
public:
    explicit Soak(const Options& options)
        : m_options(options)
        , m_random(options.seed)
        , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    {
    }

    int Run(pid_t server);

private:
    void Start(Kind kind);
    Kind NextKind();
    void Watch(Actor& actor, uint32_t events);
    void Handle(Actor& actor, uint32_t events);
    void Connected(Actor& actor);
    void Readable(Actor& actor);
    void Finish(Actor& actor, bool reset = false);
    bool Contains(const Actor& actor, const std::string& text) const
    {
        return actor.received.find(text) != std::string::npos;
    }
    void Poll(int timeoutMs);
    // Counts clients the server has not yet answered, which Run uses to hold back further
    // connects.
    long LoggingIn() const
    {
        return std::count_if(m_actors.begin(), m_actors.end(), [](const auto& actor) {
            return actor->state == State::Connecting || actor->state == State::WaitIn;
        });
    }
    void CheckPatience();
    int CheckReaders();

    Options m_options;
    // One generator serves the choice of kinds, noise and delays, so the order of events also
    // affects which client gets which numbers.
    std::mt19937 m_random;
    int m_epoll;
    // Held by pointer so that the addresses given to epoll stay valid when the vector grows or
    // erases entries.
    std::vector<std::unique_ptr<Actor>> m_actors;
    Figures m_figures;
    int m_nextId = 0;
};

// Shares out of 100: 60 Normal, 10 Resetter, 8 NonReader, 12 RandomBytes and 10 Silent. A roll of
// 75, for example, lies between 70 and 78 and gives a NonReader.
Kind Soak::NextKind()
{
    const int roll = int(m_random() % 100);
    if (roll < 60)
        return Kind::Normal;
    if (roll < 70)
        return Kind::Resetter;
    if (roll < 78)
        return Kind::NonReader;
    if (roll < 90)
        return Kind::RandomBytes;
    return Kind::Silent;
}

void Soak::Start(Kind kind)
{
    auto actor = std::make_unique<Actor>();
    actor->kind = kind;
    // Run starts the readers first, so they get ids 0 to 3 and the names reader0x to reader3x that
    // later checks spell out.
    actor->id = m_nextId++;
    actor->name = (kind == Kind::Reader ? "reader" : "c") + std::to_string(actor->id) + "x";
    actor->fd = ConnectNonBlocking();
    if (actor->fd < 0) {
        Fail(m_figures, "cannot connect: " + std::string(std::strerror(errno)));
        return;
    }
    if (kind != Kind::Reader)
        ++m_figures.started;
    // A socket turns writable when its connect has ended. The address stays good after the move
    // below, which moves the pointer and not the actor.
    Watch(*actor, EPOLLOUT);
    m_actors.push_back(std::move(actor));
}

void Soak::Watch(Actor& actor, uint32_t events)
{
    epoll_event event{};
    event.events = events;
    event.data.ptr = &actor;
    // Changing fails for a descriptor that is not registered yet, and then it is added; callers
    // need not know which applies.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, actor.fd, &event) < 0)
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, actor.fd, &event);
}

// Stops watching, closes and marks the actor Done, but leaves it in m_actors, because callers
// still hold a reference to it or are walking the list.
void Soak::Finish(Actor& actor, bool reset)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, actor.fd, nullptr);
    if (reset)
        Reset(actor.fd);
    else
        ::close(actor.fd);
    actor.fd = -1;
    actor.state = State::Done;
    ++m_figures.finished;
}

void Soak::Connected(Actor& actor)
{
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(actor.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    // SO_ERROR holds the result of the connect begun in ConnectNonBlocking; zero means it stands.
    if (error != 0) {
        Fail(m_figures, actor.name + " could not connect: " + std::strerror(error));
        Finish(actor);
        return;
    }
    // The time spent connecting does not count against the login.
    actor.since = Clock::now();
    switch (actor.kind) {
    case Kind::Silent:
        Finish(actor);
        return;
    case Kind::RandomBytes: {
        // Between 1 and 4096 bytes of noise, followed by a reset or an orderly close with equal
        // chance.
        std::string noise(1 + m_random() % 4096, '\0');
        for (char& byte : noise)
            byte = char(m_random());
        SendAll(actor.fd, noise);
        Finish(actor, m_random() % 2 == 0);
        return;
    }
    case Kind::NonReader:
        SendAll(actor.fd, "CONNECT " + actor.name);
        // Stays between 500 and 2999 ms; CheckPatience does the closing.
        actor.closeAt = Clock::now() + std::chrono::milliseconds(500 + m_random() % 2500);
        actor.state = State::Idle;
        // With no events asked for, epoll still reports errors and hang-ups. Incoming data is left
        // unread in the socket, so the server has to cope with a client that does not drain it.
        Watch(actor, 0);
        return;
    case Kind::Reader:
    case Kind::Normal:
    case Kind::Resetter:
        SendAll(actor.fd, "CONNECT " + actor.name);
        // A reader skips WaitIn, so Readable just collects its bytes and the patience limit does
        // not apply to it.
        actor.state = actor.kind == Kind::Reader ? State::Reading : State::WaitIn;
        Watch(actor, EPOLLIN);
        return;
    }
}

void Soak::Readable(Actor& actor)
{
    char buffer[65536];
    // One recv per event is enough: the watch is level-triggered, so remaining bytes are reported
    // again by the next Poll.
    const ssize_t got = ::recv(actor.fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
        // Nothing to read right now is no failure; an end of stream or another error is, since
        // none of these clients expects the server to hang up.
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        Fail(m_figures, actor.name + " was disconnected by the server");
        Finish(actor);
        return;
    }
    actor.received.append(buffer, size_t(got));
    // The closing mark keeps tokens apart: "#t7#" is not found inside "#t70#".
    const std::string token = "#t" + std::to_string(actor.id) + "#";
    const std::string echo = "SEND " + actor.name + ": " + token;
    if (actor.state == State::WaitIn && Contains(actor, actor.name + ",")) {
        SendAll(actor.fd, "MSG " + token);
        // The reset may overtake the chat line, so whether it is relayed is open, and it is not
        // entered in owed.
        if (actor.kind == Kind::Resetter) {
            Finish(actor, true);
            return;
        }
        actor.state = State::WaitEcho;
        // Owed from the moment of sending, whereas normal counts only lines whose echo came back
        // to the sender.
        m_figures.owed.push_back(echo);
    }
    if (actor.state == State::WaitEcho && Contains(actor, echo)) {
        ++m_figures.normal;
        Finish(actor);
    }
}

void Soak::Handle(Actor& actor, uint32_t events)
{
    if (actor.state == State::Connecting) {
        // Errors and hang-ups count here too, so that a refused connect reaches Connected and its
        // error is reported.
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))
            Connected(actor);
        return;
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
        Readable(actor);
}

// Waits once and handles up to 256 ready sockets. A failed wait returns -1 and handles nothing. No
// actor may be erased during the loop, as the events hold plain pointers.
void Soak::Poll(int timeoutMs)
{
    epoll_event events[256];
    const int ready = ::epoll_wait(m_epoll, events, 256, timeoutMs);
    for (int i = 0; i < ready; ++i)
        Handle(*static_cast<Actor*>(events[i].data.ptr), events[i].events);
}

void Soak::CheckPatience()
{
    const auto now = Clock::now();
    for (auto& actor : m_actors) {
        // Idle clients end here by plan, half of them with a reset; this is no failure.
        if (actor->state == State::Idle && now >= actor->closeAt)
            Finish(*actor, m_random() % 2 == 0);
        const bool waiting = actor->state == State::Connecting || actor->state == State::WaitIn ||
                             actor->state == State::WaitEcho;
        // Idle and Reading are exempt, as these clients wait for no answer.
        if (waiting && now - actor->since > ActorPatience) {
            Fail(m_figures, actor->name + " got no answer in time");
            Finish(*actor);
        }
    }
    // Finished actors are dropped; the readers stay.
    std::erase_if(m_actors, [](const auto& actor) { return actor->state == State::Done; });
}

int Soak::CheckReaders()
{
    int failures = 0;
    const std::string start = "SEND reader0x: #start#";
    std::string first;
    for (const auto& actor : m_actors) {
        if (actor->kind != Kind::Reader)
            continue;
        // Readers joined at different times and saw different logins before the start line, so
        // only the bytes from there on can be equal.
        const size_t from = actor->received.find(start);
        if (from == std::string::npos) {
            failures = Fail(m_figures, actor->name + " never saw the start");
            continue;
        }
        const std::string stream = actor->received.substr(from);
        // The first stream becomes the measure for the others. It cannot be empty, as it holds at
        // least the start line.
        if (first.empty())
            first = stream;
        else if (stream != first)
            failures = Fail(m_figures, actor->name + " received other bytes than reader0x");
        for (const std::string& line : m_figures.owed) {
            const size_t at = stream.find(line);
            // Searching again from one byte further finds a second copy, so both a lost and a
            // doubled line fail.
            if (at == std::string::npos || stream.find(line, at + 1) != std::string::npos)
                failures = Fail(m_figures, actor->name + " was not owed-once: " + line);
        }
    }
    return failures;
}

int Soak::Run(pid_t server)
{
    const auto deadline = Clock::now() + std::chrono::seconds(m_options.seconds);
    // The baseline is taken before the readers connect; the same number must be reached again
    // after all of them have closed.
    const long descriptorsBefore = SettledDescriptors(server);

    for (int i = 0; i < SteadyReaders; ++i)
        Start(Kind::Reader);
    // Waits until every reader has seen the last reader's name in a member list, so all are logged
    // in before the start line goes out.
    while (Clock::now() < deadline &&
           std::count_if(m_actors.begin(), m_actors.end(), [](const auto& actor) {
               return actor->received.find("reader" + std::to_string(SteadyReaders - 1) + "x,") ==
                      std::string::npos;
           }) > 0)
        Poll(50);
    SendAll(m_actors.front()->fd, "MSG #start#");
    // The start line has to come back before other clients start, so that all owed lines follow it
    // in the streams.
    while (Clock::now() < deadline &&
           m_actors.front()->received.find("#start#") == std::string::npos)
        Poll(50);

    long residentWarm = -1;
    // Goes on after the last start until only the readers are left, so that running clients can
    // finish.
    while (Clock::now() < deadline &&
           (m_figures.started < m_options.cycles || long(m_actors.size()) > SteadyReaders)) {
        // Refills up to three limits: cycles left, clients at once, and logins still unanswered.
        // The last spreads the connects out.
        while (m_figures.started < m_options.cycles &&
               long(m_actors.size()) - SteadyReaders < m_options.concurrency &&
               LoggingIn() < LoginsInFlight)
            Start(NextKind());
        Poll(20);
        CheckPatience();
        // Sampled once, after 200 starts or all cycles if there are fewer, so that early
        // allocations do not count as growth.
        if (residentWarm < 0 && m_figures.started >= std::min(200, m_options.cycles))
            residentWarm = ResidentKiB(server);
    }
    if (m_figures.started < m_options.cycles || long(m_actors.size()) > SteadyReaders)
        Fail(m_figures, "time ran out before every cycle finished");

    // Let the last relays reach the readers, then compare what they hold.
    for (int i = 0; i < 20; ++i)
        Poll(10);
    CheckReaders();
    // Measured while the readers are still connected, as they were for the warm-up figure.
    const long residentEnd = ResidentKiB(server);
    for (auto& actor : m_actors)
        Finish(*actor);
    m_actors.clear();

    // The readers' sockets are closed by now. Passing the old count gives the server time to
    // notice that before the numbers are compared.
    const long descriptorsAfter = SettledDescriptors(server, descriptorsBefore);
    // Comes after the count so that this login's own connection is not part of it.
    const bool stillServes = LoginWorks("final");

    std::printf("cycles started      %d (of which %d complete chat round trips)\n",
                m_figures.started, m_figures.normal);
    std::printf("chat lines checked  %zu per steady reader, %d readers\n", m_figures.owed.size(),
                SteadyReaders);
    std::printf("descriptors         %ld before, %ld after\n", descriptorsBefore, descriptorsAfter);
    std::printf("resident memory     %ld KiB after warm-up, %ld KiB at the end (%+ld KiB)\n",
                residentWarm, residentEnd, residentEnd - residentWarm);
    std::printf("login at the end    %s\n", stillServes ? "accepted" : "FAILED");
    // Growth up to this many KiB is accepted.
    constexpr long AllowedGrowthKiB = 2048;
    if (descriptorsAfter != descriptorsBefore)
        Fail(m_figures, "descriptors leaked");
    if (residentEnd - residentWarm > AllowedGrowthKiB)
        Fail(m_figures, "resident memory grew");
    if (!stillServes)
        Fail(m_figures, "the server no longer takes a login");
    return m_figures.failures;
}

Options Parse(int argc, char** argv)
{
    Options options;
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s <kivoservd> [--cycles N] [--concurrency C] "
                     "[--seconds S] [--seed X]\n",
                     argv[0]);
        std::exit(2);
    }
    options.server = argv[1];
    // Flags are taken in pairs, so a last flag without a value is passed over, as are unknown
    // flags.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (key == "--cycles")
            options.cycles = value;
        else if (key == "--concurrency")
            options.concurrency = std::clamp(value, 1, MaxConcurrency);
        else if (key == "--seconds")
            options.seconds = value;
        else if (key == "--seed")
            options.seed = unsigned(value);
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    const pid_t server = StartServer(options.server);
    bool up = false;
    // Up to 100 tries with a pause before each; a refused connect returns at once, so this gives
    // the server about five seconds.
    for (int i = 0; i < 100 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        up = LoginWorks("probe");
    }
    int failures = up ? 0 : 1;
    if (up)
        failures = Soak(options).Run(server);
    else
        std::fprintf(stderr, "soak: the server did not come up\n");
    ::kill(server, SIGTERM);
    // Waiting collects the exit status and leaves no zombie behind.
    int status = 0;
    ::waitpid(server, &status, 0);
    // The server has to handle SIGTERM and return 0; being killed by the signal makes WIFEXITED
    // false and counts as a failure.
    const bool cleanExit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("server exit         %s\n", cleanExit ? "clean (status 0)" : "NOT clean");
    failures += cleanExit ? 0 : 1;
    // The run is reported as a single test: three failures still print "0 passed, 1 failed" and
    // give exit status 1.
    std::printf("soak: %d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
    return failures == 0 ? 0 : 1;
}
