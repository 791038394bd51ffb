// Measures how a running kivoservd treats a person typing beside a paste, a crowd of
// connections that never log in, a burst of connects and a terminal server beside a crowding
// host. One scenario a run, against a fresh server; prints one line of key=value pairs.
// Usage: kivo_flow_figures --scenario <name> --server-pid <pid> --log <server's stdout file>
#include "FlowPeer.h"
#include "ProcessStats.h"
#include "SocketMemory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// Loads the server with peers run from this process and reads its memory, CPU time and log through
// the pid and path kept here. main fills one Options and hands it to the scenario its name picks.
// The scenario applies its load, watches what follows, and passes its figures to Report, while a
// setup login that goes wrong ends the run through Failed. What those two return becomes the exit
// status, 0 or 1; main itself returns 2 for arguments it can't use.
struct Options {
    std::string scenario;
    int serverPid = 0;
    std::string log;
};

using Peers = std::vector<std::unique_ptr<Peer>>;

// たいぴすと in CP932.
const std::string TypistName = "\x82\xbd\x82\xa2\x82\xd2\x82\xb7\x82\xc6";
// Sets the number of lines Typist sends, the tokens TypedFigures looks for and, through
// PasteUntilMs, how long the paste lasts.
constexpr int TypedLines = 20;

int Report(const Options& options, const std::string& pairs)
{
    std::printf("figures: %s %s\n", options.scenario.c_str(), pairs.c_str());
    return 0;
}

int Failed(const Options& options, const char* what)
{
    std::printf("figures: %s failed=%s\n", options.scenario.c_str(), what);
    return 1;
}

// The member list everybody gets after the last login.
std::string InList(const std::string& names)
{
    return std::string("IN ").append(names);
}

const char* YesNo(bool yes)
{
    return yes ? "yes" : "no";
}

// at must not be past the end of text, or compare throws; equal to the end is allowed. compare
// shortens its range to what is left, so a rest shorter than head is simply unequal.
bool StartsWith(const std::string& text, std::size_t at, std::string_view head)
{
    return text.compare(at, head.size(), head) == 0;
}

// What a prompt reader's bytes tell of the typist's lines: each on its own SEND or joined,
// and how long each took from its send to the read that completed it.
std::string TypedFigures(const Peer& reader, const std::vector<Clock::time_point>& typed)
{
    const std::string& got = reader.received;
    // The kana name is 10 bytes in CP932, so the prefix is 17 bytes long.
    const std::string prefix = "SEND " + TypistName + ": ";
    int arrived = 0;
    int own = 0;
    std::vector<double> delays;
    // Counts from 1 because Typist numbers a line after adding its time to typed: line k was sent
    // at typed[k - 1].
    for (int k = 1; k <= TypedLines; ++k) {
        const std::string token = "typed-" + std::to_string(k) + "-end";
        const std::size_t at = got.find(token);
        if (at == std::string::npos)
            continue;
        ++arrived;
        // Offsets count from the point where Typist cleared received, which it does before it
        // turns timing on.
        const std::size_t end = at + token.size();
        // The arrivals are in reading order, so the first whose end reaches the token's end
        // completed it. With reads ending at 32 and 64, a token ending at 40 takes the time of the
        // second.
        const auto arrival =
            std::find_if(reader.arrivals.begin(), reader.arrivals.end(),
                         [&](const Peer::Arrival& read) { return read.end >= end; });
        delays.push_back(
            std::chrono::duration<double, std::milli>(arrival->at - typed[std::size_t(k - 1)])
                .count());
        // A line has its own SEND when the typist's prefix stands right before it and nothing, or
        // the head of another message, right after it. If typed-1-end ran straight into
        // typed-2-end, the first would fail the second test and the second the first, so neither
        // would count.
        const bool starts = at >= prefix.size() && StartsWith(got, at - prefix.size(), prefix);
        const bool ends = end == got.size() || StartsWith(got, end, "SEND ") ||
                          StartsWith(got, end, "IN ") || StartsWith(got, end, "OUT ");
        own += starts && ends ? 1 : 0;
    }
    // Counts the typist's prefixes whatever follows them. Fewer sends than arrived lines means
    // that some lines shared one.
    int sends = 0;
    for (std::size_t at = got.find(prefix); at != std::string::npos; at = got.find(prefix, at + 1))
        ++sends;
    std::ostringstream out;
    out.precision(1);
    out << std::fixed << "typed=" << TypedLines << " arrived=" << arrived << " own_send=" << own
        << " typist_sends=" << sends << " delay_p50_ms=" << Percentile(delays, 0.5)
        << " delay_p99_ms=" << Percentile(delays, 0.99)
        << " delay_max_ms=" << Percentile(delays, 1);
    return out.str();
}

// Three prompt readers, a paster of 60,000-byte lines and a typist; beside them one slow
// reader (150 KB/s, 16 KiB buffer) or ten that never read (4 KiB buffers).
int Typist(const Options& options, bool stuck)
{
    Peers readers;
    // Points at the peers the unique_ptrs own, so the pointers stay good when the owning vectors
    // grow. Peers listed here are read without a rate limit.
    std::vector<Peer*> prompt;
    std::string list;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<Peer>());
        const std::string name = "r" + std::to_string(i);
        list += name + ',';
        if (!LogIn(*readers.back(), name, prompt))
            return Failed(options, "reader-login");
        prompt.push_back(readers.back().get());
    }
    // Stays null in the stuck run; each later use is guarded by stuck or by the pointer itself.
    std::unique_ptr<RateReader> slow;
    Peers stuckReaders;
    if (stuck) {
        for (int i = 0; i < 10; ++i) {
            stuckReaders.push_back(std::make_unique<Peer>(Loopback, 4096));
            const std::string name = "stuck" + std::to_string(i);
            list += name + ',';
            // These peers are left out of every list that gets pumped, so their own sockets can't
            // confirm the login. The prompt readers do it instead, by receiving the member list
            // with the new name at its end.
            if (!stuckReaders.back()->Send("CONNECT " + name) ||
                !Settle(prompt, InList(list), 5000))
                return Failed(options, "stuck-login");
        }
    } else {
        slow = std::make_unique<RateReader>(150000, 16 * 1024);
        list += "slow,";
        if (!LogIn(slow->peer, "slow", prompt))
            return Failed(options, "slow-login");
    }
    // The slow reader is in this list for the login phase, where it has to keep up with the member
    // lists. During the measurement it is left to its own Step, since pumping it would defeat its
    // rate.
    std::vector<Peer*> everyone = prompt;
    if (!stuck)
        everyone.push_back(&slow->peer);
    Paster paster(60000);
    Peer typist;
    // Both names are added in login order before the logins, as the list checked by Settle must
    // match the server's byte for byte.
    list += "paster," + TypistName + ',';
    if (!LogIn(paster.peer, "paster", everyone) || !LogIn(typist, TypistName, everyone))
        return Failed(options, "login");
    // The two senders are read promptly as well, so that neither becomes another slow reader.
    prompt.push_back(&paster.peer);
    prompt.push_back(&typist);
    everyone.push_back(&paster.peer);
    everyone.push_back(&typist);
    if (!Settle(everyone, InList(list), 5000))
        return Failed(options, "settle");
    // Drops the login traffic, so that the peers' bytes can be compared from a common starting
    // point.
    for (Peer* peer : everyone)
        peer->received.clear();
    Peer& reader = *readers[0];
    reader.timed = true;

    // The paste starts first; the typist types through it, and the paste ends half a second
    // after the last typed line. Then everything drains, at most 30 s.
    constexpr double TypingFromMs = 1000, EveryMs = 150;
    // With 20 lines this is 1000 + 19 * 150 + 500 = 4350 ms.
    constexpr double PasteUntilMs = TypingFromMs + (TypedLines - 1) * EveryMs + 500;
    std::vector<Clock::time_point> typed;
    const auto start = Clock::now();
    if (slow)
        slow->start = start;
    std::size_t lastSize = 0;
    auto lastGrowth = start;
    // The limit is 34350 ms from the start, for a run that never drains.
    while (MillisSince(start) < PasteUntilMs + 30000) {
        const double now = MillisSince(start);
        // The number of lines already typed gives the next one's due time: the first at 1000 ms,
        // the second at 1150, the twentieth at 3850. Due times count from the start, so a pass
        // that comes late does not push back the lines after it.
        if (int(typed.size()) < TypedLines &&
            now >= TypingFromMs + double(typed.size()) * EveryMs) {
            // Taken before the send, so time spent inside Send counts towards the delay.
            typed.push_back(Clock::now());
            typist.Send("MSG typed-" + std::to_string(typed.size()) + "-end");
        }
        // Still called once the paste time is over, because the loop may end only when the line
        // under way has been sent whole.
        paster.Step(now < PasteUntilMs);
        if (!stuck)
            slow->Step();
        Pump(prompt, 1);
        if (reader.received.size() != lastSize) {
            lastSize = reader.received.size();
            lastGrowth = Clock::now();
        }
        // In the stuck run nothing is waited for, and the test on stuck comes first because slow
        // is null there. Otherwise the slow reader must have as many bytes as the prompt one, or
        // have lost its connection, after which it could never catch up.
        const bool drained =
            stuck || !slow->peer.open || slow->peer.received.size() >= reader.received.size();
        // Silence at the prompt reader alone is not enough: a second without growth could also
        // fall before the paste's last line is out or while the slow reader is still behind.
        if (now > PasteUntilMs && paster.sent == paster.line.size() &&
            MillisSince(lastGrowth) > 1000 && drained)
            break;
    }
    std::ostringstream out;
    out << TypedFigures(reader, typed) << " paste_lines=" << paster.lines
        << " reader_bytes=" << reader.received.size() << " readers_same="
        << YesNo(readers[1]->received == reader.received &&
                 readers[2]->received == reader.received);
    if (stuck) {
        const auto left = std::count_if(stuckReaders.begin(), stuckReaders.end(),
                                        [](const auto& peer) { return !peer->HasClosed(); });
        out << " stuck_connected=" << left << "/10";
    } else {
        out << " slow_connected=" << YesNo(!slow->peer.HasClosed())
            << " slow_same_bytes=" << YesNo(slow->peer.received == reader.received)
            << " slow_bytes=" << slow->peer.received.size();
    }
    return Report(options, out.str());
}

// Reads the peers until none has got a byte and the log has not grown for a second, at
// most timeoutMs.
void Quiet(const std::vector<Peer*>& peers, RateReader* slow, const Options& options, int timeoutMs)
{
    // slow may be null. It is stepped here but its bytes are not counted, so the wait can end
    // while it still has data to read.
    const auto start = Clock::now();
    auto last = start;
    std::size_t total = 0;
    long logBytes = FileBytes(options.log.c_str());
    while (MillisSince(start) < timeoutMs && MillisSince(last) < 1000) {
        Pump(peers, 5);
        if (slow)
            slow->Step();
        std::size_t now = 0;
        for (const Peer* peer : peers)
            now += peer->received.size();
        // The total starts at 0, so bytes received before the call count as growth on the first
        // pass and restart the quiet second once.
        if (now != total || FileBytes(options.log.c_str()) != logBytes) {
            total = now;
            logBytes = FileBytes(options.log.c_str());
            last = Clock::now();
        }
    }
}

// 60 members with 200-byte names, the last reading at 256 KB/s behind a 16 KiB buffer; one
// host connects and closes without a word as fast as it can for 5 s.
int AnonymousChurn(const Options& options)
{
    Peers members;
    std::unique_ptr<RateReader> slow;
    std::vector<Peer*> prompt;
    std::string list;
    for (int i = 0; i < 60; ++i) {
        std::string name = "member-" + std::to_string(i) + '-';
        // Pads after the number and its dash, so the names stay distinct. Sixty names of 200 bytes
        // and a comma make a member list of 12060 bytes after "IN ".
        name.resize(200, 'm');
        list += name + ',';
        // Each connects just before its login: the member list is in accept order.
        Peer* peer = nullptr;
        if (i < 59) {
            members.push_back(std::make_unique<Peer>());
            peer = members.back().get();
        } else {
            slow = std::make_unique<RateReader>(256000, 16 * 1024);
            peer = &slow->peer;
        }
        if (!LogIn(*peer, name, prompt))
            return Failed(options, "login");
        prompt.push_back(peer);
    }
    if (!Settle(prompt, InList(list), 20000))
        return Failed(options, "settle");
    // Takes the slow member, which was added last, out of the pumped list. From here on only its
    // own Step reads it, at its set rate.
    prompt.pop_back();
    for (Peer* peer : prompt)
        peer->received.clear();
    slow->peer.received.clear();
    slow->start = Clock::now();

    // The baselines are taken after the logins have settled, so the differences below leave their
    // log lines and CPU time out.
    const long logBefore = FileBytes(options.log.c_str());
    const double cpuBefore = ProcessStats::CpuSeconds(options.serverPid);
    std::atomic<long> made = 0, failed = 0;
    std::atomic<bool> done = false;
    const auto start = Clock::now();
    std::thread host([&] {
        // The conditional picks one of the two counters and the increment applies to that one. The
        // source address is 127.0.0.9.
        while (MillisSince(start) < 5000)
            ++(DialAndClose(0x7F000009) ? made : failed);
        // Set after the last connect, so the main thread goes on reading the members for as long
        // as the host is at work.
        done = true;
    });
    while (!done) {
        Pump(prompt, 1);
        slow->Step();
    }
    // Taken before Quiet, so the connection rate covers the churn alone. The CPU time and runMs
    // further down include the drain as well.
    const double churnMs = MillisSince(start);
    host.join();
    Quiet(prompt, slow.get(), options, 30000);
    const double cpu = ProcessStats::CpuSeconds(options.serverPid) - cpuBefore;
    const double runMs = MillisSince(start);
    // The slow member is no longer in prompt, so this sums the 59 prompt ones, and the figure is
    // the average for one of them.
    std::size_t memberBytes = 0;
    for (const Peer* peer : prompt)
        memberBytes += peer->received.size();
    // At least 1, so a run without a single connection does not divide by zero. The explicit long
    // makes the atomic convert; max could not deduce one type from the two arguments.
    const double connections = std::max<long>(made, 1);
    std::ostringstream out;
    out.precision(1);
    out << std::fixed << "connections=" << made << " failed_connects=" << failed
        << " connections_per_s=" << double(made) * 1000 / churnMs << " member_bytes_per_connection="
        << double(memberBytes) / double(prompt.size()) / connections << " log_bytes_per_connection="
        << double(FileBytes(options.log.c_str()) - logBefore) / connections
        << " server_cpu_s=" << cpu << " over_s=" << runMs / 1000
        << " slow_member_cut=" << YesNo(slow->peer.HasClosed())
        << " slow_member_bytes=" << slow->peer.received.size();
    return Report(options, out.str());
}

// The peak of the total is the largest sum seen in one sample, not the sum of the two peaks.
// Samples of 100 + 50 and 80 + 90 KB give peaks of 100 and 90, but a total of 170.
struct Memory {
    long peakResident = 0;
    long peakSocket = 0;
    long peakTotal = 0;

    // Returns the resident size, so that ConnectBurst can use the same reading for its figures
    // after the burst.
    long Sample(int pid)
    {
        const long resident = ProcessStats::ResidentKb(pid);
        const long socket = SocketMemoryKb();
        peakResident = std::max(peakResident, resident);
        peakSocket = std::max(peakSocket, socket);
        peakTotal = std::max(peakTotal, resident + socket);
        return resident;
    }
};

// Eight workers connect and close at once, about 10,000 a second together; afterwards a
// login is tried until it is answered.
int ConnectBurst(const Options& options)
{
    // BURST_SECONDS replaces the default of 30 seconds. Text that atof can't read gives 0, and the
    // workers then stop without connecting.
    const char* seconds = std::getenv("BURST_SECONDS");
    const double burstMs = 1000 * (seconds ? std::atof(seconds) : 30);
    constexpr int Workers = 8;
    // 8 workers sharing 10,000 connects a second leave each one 800 microseconds per connect, or
    // 1250 a second.
    const auto interval = std::chrono::microseconds(1000000 * Workers / 10000);
    const long residentBefore = ProcessStats::ResidentKb(options.serverPid);
    std::atomic<long> made = 0, failed = 0;
    // Set to the full count before a thread exists, so the sampling loop can't see 0 before the
    // workers have begun.
    std::atomic<int> running = Workers;
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int w = 0; w < Workers; ++w) {
        workers.emplace_back([&, w] {
            // Each worker keeps its own schedule from the common start. It never falls more than
            // 100 ms behind the clock, so after a long stall at most about 125 overdue connects of
            // 800 microseconds follow back to back.
            auto next = start;
            while (MillisSince(start) < burstMs) {
                std::this_thread::sleep_until(next);
                ++(DialAndClose(0x7F000201 + std::uint32_t(w)) ? made : failed);
                // A worker held up by a slow connect goes on from now rather than catching up.
                next = std::max(next + interval, Clock::now() - std::chrono::milliseconds(100));
            }
            --running;
        });
    }
    Memory memory;
    while (running > 0) {
        memory.Sample(options.serverPid);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The loop above notices the last worker's end only after its sleep, so the burst time can
    // include up to about 200 ms without connects.
    const auto end = Clock::now();
    const double spentMs = std::chrono::duration<double, std::milli>(end - start).count();
    for (std::thread& worker : workers)
        worker.join();

    // -1 stands for not measured yet, and is printed as it is if the moment never comes.
    long residentAfter1 = -1, residentAfter10 = -1;
    double loginMs = -1;
    int attempts = 0;
    std::unique_ptr<Peer> late;
    auto nextSample = end;
    // Runs for at least 10 seconds even when the login is answered at once, because the later
    // memory reading is still due, and for no more than 60.
    while (MillisSince(end) < 60000 && (loginMs < 0 || residentAfter10 < 0)) {
        if (Clock::now() >= nextSample) {
            const long resident = memory.Sample(options.serverPid);
            // Keeps the first sample taken at or after one second; the test for -1 stops later
            // samples from replacing it.
            if (residentAfter1 < 0 && MillisSince(end) >= 1000)
                residentAfter1 = resident;
            if (residentAfter10 < 0 && MillisSince(end) >= 10000)
                residentAfter10 = resident;
            nextSample += std::chrono::milliseconds(200);
        }
        // Once the login is answered only the memory samples remain, so the short sleep takes the
        // place of the wait in Pump.
        if (loginMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // A new attempt is made only when the previous connection has closed; one that is open but
        // unanswered goes on waiting. The pause keeps refused attempts from becoming a burst of
        // their own.
        if (!late || late->HasClosed()) {
            if (late)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            late = std::make_unique<Peer>();
            ++attempts;
            late->Send("CONNECT late");
        }
        Pump({late.get()}, 5);
        // Measured from the end of the burst, not from the latest attempt, so refused attempts and
        // the pauses between them are included.
        if (late->received.starts_with("IN "))
            loginMs = MillisSince(end);
    }
    std::ostringstream out;
    out.precision(1);
    out << std::fixed << "connections=" << made << " failed_connects=" << failed
        << " connections_per_s=" << double(made) * 1000 / spentMs << " burst_s=" << spentMs / 1000
        << " rss_before_kb=" << residentBefore << " peak_rss_kb=" << memory.peakResident
        << " peak_socket_kb=" << memory.peakSocket
        << " peak_rss_plus_socket_kb=" << memory.peakTotal << " rss_1s_after_kb=" << residentAfter1
        << " rss_10s_after_kb=" << residentAfter10
        << " server_alive=" << YesNo(IsAlive(options.serverPid)) << " late_login_ms=";
    if (loginMs >= 0)
        out << loginMs;
    else
        out << "none-in-60s";
    out << " late_attempts=" << attempts;
    return Report(options, out.str());
}

// Pads the number to three digits, as in term007. Text beyond 31 characters would be cut off.
std::string Numbered(const char* stem, int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d", stem, number);
    return name;
}

// A terminal server (127.0.0.3) with 60 users and 37 members from hosts of their own; a host
// with several addresses (127.0.0.4 on) tries 200 logged-in connections, keeping each one it
// gets. Then every terminal user it pushed out tries once to come back.
int TerminalServer(const Options& options, int attackerHosts)
{
    Peers terminal, members, attackers, returned;
    std::vector<Peer*> all;
    std::string list;
    // The peer goes into peers before the login is tried and stays there if it fails; all and list
    // take it only on success. A caller that wants successful peers alone therefore has to pass a
    // vector it can throw away.
    auto logIn = [&](Peers& peers, std::uint32_t source, const std::string& name) {
        peers.push_back(std::make_unique<Peer>(source));
        if (!LogIn(*peers.back(), name, all))
            return false;
        all.push_back(peers.back().get());
        list += name + ',';
        return true;
    };
    for (int i = 0; i < 60; ++i) {
        if (!logIn(terminal, 0x7F000003, Numbered("term", i)))
            return Failed(options, "terminal-login");
    }
    for (int i = 0; i < 37; ++i) {
        if (!logIn(members, 0x7F000101 + std::uint32_t(i), Numbered("member", i)))
            return Failed(options, "member-login");
    }
    if (!Settle(all, InList(list), 10000))
        return Failed(options, "settle");
    int attackerIn = 0;
    for (int i = 0; i < 200; ++i) {
        // Only those that got in are kept; one refused is closed by the server.
        Peers tried;
        if (logIn(tried, 0x7F000004 + std::uint32_t(i % attackerHosts), Numbered("attack", i))) {
            // Moving the unique_ptr leaves the Peer where it is, so the pointer that logIn put
            // into all remains valid after tried is gone.
            attackers.push_back(std::move(tried.back()));
            ++attackerIn;
        }
    }
    // Reads what is still on its way, so that closed connections and the server's log lines are in
    // before the counting starts.
    Quiet(all, nullptr, options, 5000);
    int terminalKept = 0;
    std::vector<int> evicted;
    for (int i = 0; i < 60; ++i) {
        if (terminal[std::size_t(i)]->HasClosed())
            evicted.push_back(i);
        else
            ++terminalKept;
    }
    // Can be lower than attackerIn, which counts logins that succeeded, including connections
    // closed again since.
    const auto attackersLeft = std::count_if(attackers.begin(), attackers.end(),
                                             [](const auto& peer) { return !peer->HasClosed(); });
    const auto membersKept = std::count_if(members.begin(), members.end(),
                                           [](const auto& peer) { return !peer->HasClosed(); });
    // Counted before the evicted users return, so lines their logins might cause are not included.
    const int evictionLines = CountLines(options.log.c_str(), "からの接続が多いため");
    int back = 0;
    // Each returns from the old address under its old name, one after the other. A success counts
    // at the moment of login; whether the connection lasts is not checked.
    for (int i : evicted)
        back += logIn(returned, 0x7F000003, Numbered("term", i)) ? 1 : 0;
    std::ostringstream out;
    out << "terminal_users_kept=" << terminalKept << "/60 attacker_in=" << attackerIn
        << "/200 attacker_connected=" << attackersLeft << " members_kept=" << membersKept
        << "/37 eviction_lines=" << evictionLines << " came_back=" << back << "/" << evicted.size();
    return Report(options, out.str());
}

bool ParseOptions(int argc, char** argv, Options* options)
{
    // Takes the arguments in pairs; when a key is repeated, its last value stands.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--scenario")
            options->scenario = argv[i + 1];
        else if (key == "--server-pid")
            options->serverPid = std::atoi(argv[i + 1]);
        else if (key == "--log")
            options->log = argv[i + 1];
        else
            return false;
    }
    // The program name plus whole pairs makes argc odd, so a key without a value is refused here.
    // So is a pid that atoi reads as 0. A missing scenario passes and ends in main as an unknown
    // one.
    return argc % 2 == 1 && options->serverPid > 0 && !options->log.empty();
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: kivo_flow_figures --scenario <name> --server-pid <pid> "
                             "--log <file>\n");
        return 2;
    }
    const std::string& name = options.scenario;
    // The two typist scenarios differ in the flag, and the terminal server ones in how many
    // addresses the crowding host uses.
    if (name == "typist-under-slow-reader")
        return Typist(options, false);
    if (name == "typist-under-stuck-readers")
        return Typist(options, true);
    if (name == "anonymous-churn")
        return AnonymousChurn(options);
    if (name == "connect-burst")
        return ConnectBurst(options);
    if (name == "terminal-server-2")
        return TerminalServer(options, 2);
    if (name == "terminal-server-3")
        return TerminalServer(options, 3);
    std::fprintf(stderr, "kivo_flow_figures: unknown scenario '%s'\n", name.c_str());
    return 2;
}
