// Measures whether long lines arrive whole over a real link. One paster, one typist and N
// readers log in to a running kivoservd; the paster sends pastes of 10, 30 and 60 KiB of
// CP932, each followed at once by a line of the typist's; then the typist sends a stream of
// short lines a few ms apart; then the paster sends pastes with a forged logout where a
// segment of a common MSS would end. Every peer reads with net/'s Connection as the client
// does, and each reader judges every message it was handed. Prints one line of key=value
// pairs per figure, and the kernel's view of each connection.
// Usage: kivo_link_probe --server IPV4 [--port 8139] [--readers 3] [--label NAME]
//        [--repeat 4] [--lines 200] [--phases pastes,lines,forgery] [--linger-ms 0]
//        [--line-after-paste-ms 0] [--require-whole] [--dump FILE]
#include "LinkPeer.h"
#include "LinkTally.h"
#include "LinkText.h"
#include "Protocol.h"
#include "Waits.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMutex>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = LinkPeer::Clock;
using Arrival = LinkPeer::Arrival;

constexpr qsizetype PasteSizes[] = {10 * 1024, 30 * 1024, 60 * 1024};
// Ethernet with and without timestamps, PPPoE, a 1400 and a 1420 (VPN) hop, IPv6 in a
// tunnel, jumbo frames.
constexpr int CommonSegments[] = {1448, 1460, 1388, 1348, 1368, 1228, 8948};
constexpr qsizetype LineAfterPaste = 60;
constexpr int RoundDeadlineMs = 10000;
constexpr int RoundGapMs = 100;
// Longer than the server may hold a long line before it relays it: its longest wait for the
// rest of a message, a retransmission after backoff, a gate behind a slow reader. The line
// after a paste often overtakes the paste, so the quiet after it proves nothing sooner.
constexpr int HeldLineQuietMs = 3000;

struct Options {
    quint32 server = 0;
    quint16 port = Protocol::Port;
    int readers = 3;
    QByteArray label = "link";
    int repeat = 4;
    int lines = 200;
    QStringList phases{"pastes", "lines", "forgery"};
    int lingerMs = 0;
    int lineAfterPasteMs = 0;
    bool requireWhole = false;
    QString dump; // where each message that was not whole is written, for a closer look
};

double MillisBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double Percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return NAN;
    std::sort(samples.begin(), samples.end());
    const auto rank = std::size_t(std::ceil(fraction * double(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

std::string Milliseconds(double ms)
{
    if (std::isnan(ms))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

// "size x count" of the most common sizes of cut messages, the most common first.
std::string CutSizes(const std::map<qsizetype, int>& sizes)
{
    std::vector<std::pair<int, qsizetype>> byCount;
    for (const auto& [size, count] : sizes)
        byCount.emplace_back(count, size);
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::string out;
    for (std::size_t i = 0; i < byCount.size() && i < 6; ++i)
        out += (i > 0 ? "," : "") + std::to_string(byCount[i].second) + "x" +
               std::to_string(byCount[i].first);
    return out.empty() ? "-" : out;
}

QByteArray SendOf(const QByteArray& sender, const QByteArray& text)
{
    return Protocol::buildMessage(Protocol::KeywordSend, Protocol::buildChatLine(sender, text));
}

QByteArray MsgOf(const QByteArray& text)
{
    return Protocol::buildMessage(Protocol::KeywordMsg, text);
}

// What the figures are told by: a group per paste size, the lines right after pastes, the
// stream of short lines, the forged pastes.
struct Group {
    std::string name;
    bool paste;
};

// One step of traffic: a paste and the typist's line at once, or one short line.
struct Round {
    int group;
    QByteArray paste; // empty for a short line alone
    QByteArray line;
    int pasteIndex = -1; // the tally's, for the figures
    int lineIndex = -1;
    int gapMs = RoundGapMs; // before the next round
};

class Probe {
public:
    explicit Probe(const Options& options);
    int run();

private:
    int groupOf(const std::string& name, bool paste = false);
    // -1 for a group that was not planned; unlike groupOf() safe beside the readers.
    int findGroup(const std::string& name) const;
    void plan();
    void addRound(const std::string& group, const QByteArray& paste, const QByteArray& line,
                  int gapMs);
    bool connectAll();
    bool logIn(LinkPeer& peer);
    void play(std::size_t from, std::size_t to);
    bool settle(const std::vector<qsizetype>& starts, qsizetype expected, const QByteArray& needle);
    Arrival judge(QByteArrayView message, Clock::time_point at);
    std::vector<double> wholeDelays(const std::vector<Arrival>& arrivals, int group) const;
    bool report();
    void reportTcp(const LinkPeer& peer);
    int remainingMs(int wanted) const;

    Options m_options;
    std::vector<Group> m_groups;
    std::vector<Round> m_rounds;
    std::map<int, int> m_groupOfSend;        // tally index: group
    std::map<int, Clock::time_point> m_sent; // tally index: when it was sent
    std::unique_ptr<LinkTally> m_tally;
    std::vector<std::unique_ptr<LinkPeer>> m_readers;
    std::unique_ptr<LinkPeer> m_paster;
    std::unique_ptr<LinkPeer> m_typist;
    std::atomic<int> m_group{0};
    QMutex m_dumpLock;
    std::FILE* m_dump = nullptr;
    int m_quietMs = 150;
    Clock::time_point m_deadline = Clock::now() + std::chrono::seconds(150);
};

Probe::Probe(const Options& options)
    : m_options(options)
{
    const LinkPeer::Judge judge = [this](QByteArrayView message, Clock::time_point at) {
        return this->judge(message, at);
    };
    QList<QByteArray> names{"paster", "typist"};
    for (int i = 1; i <= options.readers; ++i) {
        m_readers.push_back(std::make_unique<LinkPeer>("reader" + QByteArray::number(i), judge));
        names.append(m_readers.back()->name());
    }
    m_paster = std::make_unique<LinkPeer>("paster", nullptr);
    m_typist = std::make_unique<LinkPeer>("typist", nullptr);
    m_tally = std::make_unique<LinkTally>(names);
    groupOf("login");
    plan();
    if (!options.dump.isEmpty())
        m_dump = std::fopen(options.dump.toLocal8Bit().constData(), "w");
}

// Only while planning: the readers look the groups up.
int Probe::groupOf(const std::string& name, bool paste)
{
    if (const int found = findGroup(name); found >= 0)
        return found;
    m_groups.push_back({name, paste});
    return int(m_groups.size() - 1);
}

int Probe::findGroup(const std::string& name) const
{
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        if (m_groups[i].name == name)
            return int(i);
    }
    return -1;
}

// Every message is known to the tally before the readers judge the first one.
void Probe::plan()
{
    int id = 1;
    if (m_options.phases.contains("pastes")) {
        for (int round = 0; round < m_options.repeat; ++round) {
            for (const qsizetype size : PasteSizes) {
                addRound("paste-" + std::to_string(size / 1024) + "KiB", LinkText::paste(id, size),
                         LinkText::line(id, LineAfterPaste), RoundGapMs);
                ++id;
            }
        }
    }
    if (m_options.phases.contains("lines")) {
        std::mt19937 random(20261101);
        std::uniform_int_distribution<int> bytes(40, 200);
        std::uniform_int_distribution<int> gapMs(2, 8);
        for (int i = 0; i < m_options.lines; ++i, ++id)
            addRound("short-lines", {}, LinkText::line(id, bytes(random)), gapMs(random));
    }
    if (m_options.phases.contains("forgery")) {
        const qsizetype header = SendOf("paster", "").size();
        const qsizetype size = PasteSizes[std::size(PasteSizes) - 1];
        for (const int segment : CommonSegments) {
            addRound("forgery",
                     LinkText::paste(id, size, LinkText::segmentStarts(segment, header, size)),
                     LinkText::line(id, LineAfterPaste), RoundGapMs);
            ++id;
        }
    }
}

void Probe::addRound(const std::string& group, const QByteArray& paste, const QByteArray& line,
                     int gapMs)
{
    Round round{groupOf(group, !paste.isEmpty()), paste, line, -1, -1, gapMs};
    if (!paste.isEmpty()) {
        round.pasteIndex = m_tally->addSend("paster", paste);
        m_groupOfSend[round.pasteIndex] = round.group;
    }
    round.lineIndex = m_tally->addSend("typist", line);
    m_groupOfSend[round.lineIndex] = paste.isEmpty() ? round.group : groupOf("line-after-paste");
    m_rounds.push_back(round);
}

// On the reader's thread.
Arrival Probe::judge(QByteArrayView message, Clock::time_point at)
{
    const LinkTally::Verdict verdict = m_tally->classify(message);
    if (m_dump != nullptr && verdict.kind != LinkTally::Kind::Whole) {
        const QMutexLocker locker(&m_dumpLock);
        std::fprintf(m_dump, "%s %s %lld bytes:\n", m_groups[m_group].name.c_str(),
                     LinkTally::name(verdict.kind), qlonglong(message.size()));
        std::fwrite(message.data(), 1, std::size_t(message.size()), m_dump);
        std::fputs("\n\n", m_dump);
    }
    const bool logout = verdict.kind == LinkTally::Kind::Forged &&
                        Protocol::Client::GetMode(message) == Protocol::ModeOut;
    return {verdict, message.size(), m_group.load(), at, logout};
}

int Probe::remainingMs(int wanted) const
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, wanted));
}

bool Probe::connectAll()
{
    for (const auto& reader : m_readers) {
        if (!reader->open(m_options.server, m_options.port, true) || !logIn(*reader))
            return false;
    }
    for (LinkPeer* peer : {m_typist.get(), m_paster.get()}) {
        if (!peer->open(m_options.server, m_options.port, false) || !logIn(*peer))
            return false;
    }
    return true;
}

// Until the member list that names the peer came back.
bool Probe::logIn(LinkPeer& peer)
{
    const Clock::time_point start = Clock::now();
    peer.send(Protocol::buildMessage(Protocol::KeywordConnect, peer.name()));
    const QByteArray listed = peer.name() + Protocol::MemberDelimiter.toByteArray();
    if (!PollUntil([&] { return peer.hasReceived(listed); }, remainingMs(10000), 1))
        return false;
    // Quiet means four round trips without a byte: past a lost segment's fast retransmit.
    m_quietMs = std::max(m_quietMs, int(4 * MillisBetween(start, Clock::now())));
    return true;
}

// Until every reader has the expected bytes since its start, or has the needle and then
// stayed quiet (the server dropped or cut something), or the round's deadline.
bool Probe::settle(const std::vector<qsizetype>& starts, qsizetype expected,
                   const QByteArray& needle)
{
    return PollUntil(
        [&] {
            for (std::size_t i = 0; i < m_readers.size(); ++i) {
                const LinkPeer& reader = *m_readers[i];
                if (reader.receivedBytes() - starts[i] == expected)
                    continue;
                if (!reader.hasReceived(needle, starts[i]) ||
                    reader.quietMs() < std::max(m_quietMs, HeldLineQuietMs))
                    return false;
            }
            return true;
        },
        remainingMs(RoundDeadlineMs), 2);
}

// A round of pastes settles before the next; a stream of short lines settles at its end.
void Probe::play(std::size_t from, std::size_t to)
{
    std::vector<qsizetype> starts;
    qsizetype expected = 0;
    for (std::size_t i = from; i < to; ++i) {
        const Round& round = m_rounds[i];
        if (starts.empty()) {
            for (const auto& reader : m_readers)
                starts.push_back(reader->receivedBytes());
        }
        m_group = round.group;
        const Clock::time_point now = Clock::now();
        if (!round.paste.isEmpty()) {
            m_paster->send(MsgOf(round.paste));
            m_sent[round.pasteIndex] = now;
            expected += SendOf("paster", round.paste).size();
        }
        // The line after a paste comes at once unless told to wait; its delay counts from
        // its own send.
        if (!round.paste.isEmpty() && m_options.lineAfterPasteMs > 0)
            PollUntil([] { return false; }, remainingMs(m_options.lineAfterPasteMs), 1);
        m_typist->send(MsgOf(round.line));
        m_sent[round.lineIndex] = Clock::now();
        expected += SendOf("typist", round.line).size();
        const bool last = i + 1 == to || m_rounds[i + 1].group != round.group;
        if (!round.paste.isEmpty() || last) {
            settle(starts, expected, SendOf("typist", round.line));
            starts.clear();
            expected = 0;
        }
        PollUntil([] { return false; }, remainingMs(round.gapMs), 1);
    }
}

std::vector<double> Probe::wholeDelays(const std::vector<Arrival>& arrivals, int group) const
{
    std::vector<double> delays;
    for (const Arrival& arrival : arrivals) {
        const auto sent = m_sent.find(arrival.verdict.known);
        if (sent != m_sent.end() && m_groupOfSend.at(sent->first) == group)
            delays.push_back(MillisBetween(sent->second, arrival.at));
    }
    return delays;
}

// One line per group; false when a paste was not whole at a reader or a reader was handed
// a forged message.
bool Probe::report()
{
    std::vector<std::vector<Arrival>> arrivals;
    for (const auto& reader : m_readers)
        arrivals.push_back(reader->arrivals());
    // A reader's fastest short line is its path's own delay; a line later than that by 20 ms
    // waited for something (a hold, a retransmission).
    std::vector<double> fastest;
    for (const auto& own : arrivals) {
        const std::vector<double> delays = wholeDelays(own, findGroup("short-lines"));
        fastest.push_back(delays.empty() ? NAN : *std::min_element(delays.begin(), delays.end()));
    }
    int notWhole = 0;
    int forged = 0;
    for (std::size_t g = 1; g < m_groups.size(); ++g) {
        const Group& group = m_groups[g];
        int total = 0;
        for (const auto& [index, sentGroup] : m_groupOfSend)
            total += sentGroup == int(g) && m_sent.count(index) > 0;
        if (total == 0)
            continue;
        std::map<LinkTally::Kind, int> kinds;
        std::map<qsizetype, int> cutSizes;
        int forgedLogouts = 0;
        std::vector<double> delays;
        int late = 0;
        std::string whole;
        for (std::size_t r = 0; r < arrivals.size(); ++r) {
            for (const Arrival& arrival : arrivals[r]) {
                if (arrival.group != int(g) || arrival.verdict.kind == LinkTally::Kind::Whole)
                    continue;
                ++kinds[arrival.verdict.kind];
                forgedLogouts += arrival.logout;
                if (arrival.verdict.kind == LinkTally::Kind::Cut)
                    ++cutSizes[arrival.size];
            }
            const std::vector<double> own = wholeDelays(arrivals[r], int(g));
            for (const double delay : own)
                late += !std::isnan(fastest[r]) && delay - fastest[r] > 20;
            delays.insert(delays.end(), own.begin(), own.end());
            whole += (r > 0 ? "," : "") + std::to_string(own.size()) + "/" + std::to_string(total);
            if (group.paste)
                notWhole += total - int(own.size());
        }
        forged += kinds[LinkTally::Kind::Forged];
        std::printf("figures: %s %s whole=%s", m_options.label.constData(), group.name.c_str(),
                    whole.c_str());
        // What came apart is told where it arrived: with the paste before a line after it.
        if (group.name != "line-after-paste") {
            for (const auto kind : {LinkTally::Kind::Cut, LinkTally::Kind::Merged,
                                    LinkTally::Kind::Forged, LinkTally::Kind::Stray})
                std::printf(" %s=%d", LinkTally::name(kind), kinds[kind]);
        }
        if (group.name == "forgery")
            std::printf(" forged-out=%d", forgedLogouts);
        std::printf(" ms-p50=%s ms-p99=%s ms-max=%s", Milliseconds(Percentile(delays, 0.5)).c_str(),
                    Milliseconds(Percentile(delays, 0.99)).c_str(),
                    Milliseconds(Percentile(delays, 1.0)).c_str());
        if (group.paste)
            std::printf(" cut-sizes=%s\n", CutSizes(cutSizes).c_str());
        else
            std::printf(" late20ms=%d\n", late);
    }
    std::printf("figures: %s senders paster-partial-sends=%d typist-partial-sends=%d\n",
                m_options.label.constData(), m_paster->partialSends(), m_typist->partialSends());
    const bool clean = notWhole == 0 && forged == 0;
    std::printf("figures: %s verdict=%s pastes-not-whole=%d forged=%d\n",
                m_options.label.constData(), clean ? "pass" : "fail", notWhole, forged);
    return clean;
}

// The kernel's view of the connection: the segment sizes each way that the joining rule
// compares, the path MTU and the round trip.
void Probe::reportTcp(const LinkPeer& peer)
{
    tcp_info info{};
    if (!peer.tcpInfo(&info))
        return;
    std::printf("figures: %s tcp-%s port=%u rcv_mss=%u snd_mss=%u advmss=%u pmtu=%u rtt-ms=%.1f "
                "retrans=%u\n",
                m_options.label.constData(), peer.name().constData(), peer.localPort(),
                info.tcpi_rcv_mss, info.tcpi_snd_mss, info.tcpi_advmss, info.tcpi_pmtu,
                info.tcpi_rtt / 1000.0, info.tcpi_total_retrans);
}

int Probe::run()
{
    if (!connectAll()) {
        std::printf("figures: %s failed=cannot-log-in\n", m_options.label.constData());
        return 1;
    }
    play(0, m_rounds.size());
    // Whatever is still on its way has its quiet time to arrive.
    PollUntil(
        [&] {
            return std::all_of(m_readers.begin(), m_readers.end(),
                               [&](const auto& reader) { return reader->quietMs() >= m_quietMs; });
        },
        remainingMs(5000), 5);
    if (Clock::now() >= m_deadline)
        std::printf("figures: %s failed=timed-out\n", m_options.label.constData());
    const bool clean = report();
    for (const auto& reader : m_readers)
        reportTcp(*reader);
    reportTcp(*m_paster);
    reportTcp(*m_typist);
    std::fflush(stdout);
    if (m_options.lingerMs > 0) {
        std::printf("figures: %s lingering ms=%d\n", m_options.label.constData(),
                    m_options.lingerMs);
        std::fflush(stdout);
        PollUntil([] { return false; }, m_options.lingerMs, 50);
    }
    // The readers are done before the dump closes.
    m_readers.clear();
    if (m_dump != nullptr)
        std::fclose(std::exchange(m_dump, nullptr));
    return m_options.requireWhole && !clean ? 1 : 0;
}

bool ParseOptions(const QStringList& arguments, Options* options)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (option == "--require-whole") {
            options->requireWhole = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            return false;
        const QString value = arguments[++i];
        bool ok = true;
        if (option == "--server")
            options->server = QHostAddress(value).toIPv4Address(&ok);
        else if (option == "--port")
            options->port = quint16(value.toUInt(&ok));
        else if (option == "--readers")
            options->readers = value.toInt(&ok);
        else if (option == "--label")
            options->label = value.toUtf8();
        else if (option == "--repeat")
            options->repeat = value.toInt(&ok);
        else if (option == "--lines")
            options->lines = value.toInt(&ok);
        else if (option == "--phases")
            options->phases = value.split(',');
        else if (option == "--dump")
            options->dump = value;
        else if (option == "--linger-ms")
            options->lingerMs = value.toInt(&ok);
        else if (option == "--line-after-paste-ms")
            options->lineAfterPasteMs = value.toInt(&ok);
        else
            return false;
        if (!ok)
            return false;
    }
    return options->server != 0 && options->readers > 0 && options->readers <= 50 &&
           options->repeat >= 0 && options->repeat <= 100 && options->lines >= 0 &&
           options->lines <= 10000 && options->lingerMs >= 0 && options->lingerMs <= 60000 &&
           options->lineAfterPasteMs >= 0 && options->lineAfterPasteMs <= 10000;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!ParseOptions(app.arguments(), &options)) {
        std::fprintf(stderr, "usage: kivo_link_probe --server IPV4 [--port N] [--readers N] "
                             "[--label NAME] [--repeat N] [--lines N]\n"
                             "       [--phases pastes,lines,forgery] [--linger-ms N] "
                             "[--line-after-paste-ms N]\n"
                             "       [--require-whole] [--dump FILE]\n");
        return 2;
    }
    return Probe(options).run();
}
