#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The load generator's exact account of what every client is owed. A sender's n-th chat
// line carries its sender number and n, so each received byte can be checked against the
// one message it must belong to: the next one owed from that sender.
namespace WireAccount {

// How the relay under test frames what it passes on.
enum class Dialect {
    Kivo, // "SEND <name>: <text>" to every connection, the sender included
    Ncat, // "<userN> " and the client's bytes, high bytes escaped, never to the sender
};

std::string ClientName(int client);
std::string ChatText(int sender, std::int64_t sequence);
std::string LoginMessage(int client);
std::string ChatMessage(int sender, std::int64_t sequence);
// What a receiver gets for that chat line, less the "<userN> " an ncat relay puts first.
std::string Delivered(Dialect dialect, int sender, std::int64_t sequence);
// The member list after the first count clients logged in: "u000,u001,...".
std::string MemberList(int count);

// Everything one receiver got, checked message by message as reads come in.
class Receiver {
public:
    using Delivery = std::function<void(int sender, std::int64_t sequence)>;

    Receiver(Dialect dialect, int senders);

    // One read's bytes. Calls delivery for every message the read completes.
    void Read(std::string_view bytes, const Delivery& delivery);

    // Messages owed from sender that have not come (yet).
    std::int64_t Missing(int sender, std::int64_t sent) const { return sent - m_next[sender]; }
    std::int64_t Messages() const { return m_messages; }
    std::int64_t Reads() const { return m_reads; }
    std::int64_t Bytes() const { return m_bytes; }
    // Messages whose bytes came in more than one read: shown as two broken lines.
    std::int64_t Cut() const { return m_cut; }
    // Bytes that belong to no message owed; checking stops at the first.
    bool Broken() const { return m_broken; }
    bool HasPartial() const { return !m_partial.empty(); }
    const std::string& FirstError() const { return m_firstError; }

private:
    enum class Scan { NeedMore, Bad, Found };
    Scan Identify(std::string_view rest, int* sender, std::size_t* prefix) const;
    void Break(std::string_view rest, const char* why);

    Dialect m_dialect;
    int m_senders;
    std::vector<std::int64_t> m_next;
    std::string m_partial;
    std::int64_t m_messages = 0;
    std::int64_t m_reads = 0;
    std::int64_t m_bytes = 0;
    std::int64_t m_cut = 0;
    bool m_broken = false;
    std::string m_firstError;
};

} // namespace WireAccount
