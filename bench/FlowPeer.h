#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The peers and probes of kivo_flow_figures: plain non-blocking sockets on the chat port of
// 127.0.0.1, each from a loopback address of its choice, and what /proc tells of the server.

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t ChatPort = 8139;
constexpr std::uint32_t Loopback = 0x7F000001;

double MillisSince(Clock::time_point start);

// Connects the socket from the source address, blocking at most a second.
bool Dial(int fd, std::uint32_t source, int receiveBuffer);
// One connection that closes at once, without a word; true when the connect succeeded.
bool DialAndClose(std::uint32_t source);

// A connection to the server. It keeps every byte it read and, when timed, when each read
// ended, so a reader can tell when a message arrived.
class Peer {
public:
    // receiveBuffer > 0 shrinks the receive buffer before connecting; open is false when the
    // connect failed.
    explicit Peer(std::uint32_t source = Loopback, int receiveBuffer = 0);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // One message in one send; false when the socket did not take all of it.
    bool Send(std::string_view message);
    // Takes what has arrived, at most `most` bytes; a closed end marks the peer closed.
    void Read(std::size_t most = SIZE_MAX);
    // Whether the server closed this connection, seen without reading what waits.
    bool HasClosed() const;
    // Bytes sent that the server's end has not acknowledged yet.
    int Unacknowledged() const;
    std::uint16_t LocalPort() const;

    struct Arrival {
        std::size_t end; // received.size() after the read
        Clock::time_point at;
    };

    int fd = -1;
    bool open = false;
    bool timed = false;
    std::string received;
    std::vector<Arrival> arrivals;
};

// Reads from every open peer what arrives within the next timeoutMs.
void Pump(const std::vector<Peer*>& peers, int timeoutMs);

// A logged-in reader behind a poor link: reads at most bytesPerSecond on average.
struct RateReader {
    RateReader(double bytesPerSecond, int receiveBuffer);
    void Step();

    double bytesPerSecond;
    Peer peer;
    Clock::time_point start = Clock::now();
};

// A peer sending long lines, each only once the server has read all of the one before.
struct Paster {
    explicit Paster(std::size_t lineBytes)
        : line(lineBytes, 'p')
        , sent(lineBytes)
    {
    }
    // Sends what the socket takes and starts the next line once the last one was taken.
    void Step(bool more);
    bool Taken() const;

    Peer peer;
    std::string line;
    std::size_t sent; // all of the last line: the next one may start
    int lines = 0;
};

// Sends CONNECT and reads until its IN has come; false when the server closed it or
// nothing came within timeoutMs. Other peers are read meanwhile.
bool LogIn(Peer& peer, std::string_view name, const std::vector<Peer*>& others,
           int timeoutMs = 5000);

// Reads the peers until each one's bytes end with tail, at most timeoutMs.
bool Settle(const std::vector<Peer*>& peers, const std::string& tail, int timeoutMs);

// Unread bytes in the receive queue of the server's end of the connection from the port.
long ServerUnread(std::uint16_t clientPort);

bool IsAlive(int pid);
long FileBytes(const char* path);
// Lines of the file that hold the text.
int CountLines(const char* path, std::string_view text);

double Percentile(std::vector<double> samples, double fraction);
