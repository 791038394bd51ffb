/*
 * Builds the exact bytes a relay owes for a sender and sequence number, and checks a received
 * stream against them. Read appends each chunk to the unfinished tail, Identify reads the sender
 * number at its front, and Delivered rebuilds the message that sender's counter says comes next.
 * No sent message is stored, because number and counter determine every byte. A full match
 * advances the counter and reports the delivery; a mismatch goes to Break, after which only reads
 * and bytes are still counted.
 */
#include "WireAccount.h"

#include <algorithm>
#include <cstdio>

namespace WireAccount {

namespace {

// "今日の打ち合わせは十時からです" in CP932; 十 ends in 0x5C, a byte that a careless
// converter takes for a backslash.
constexpr std::string_view JapaneseText =
    "\x8d\xa1\x93\xfa\x82\xcc\x91\xc5\x82\xbf\x8d\x87\x82\xed\x82\xb9\x82\xcd\x8f\x5c"
    "\x8e\x9e\x82\xa9\x82\xe7\x82\xc5\x82\xb7";

// The header ends in the letter before the digits, so its length is also the offset of the sender
// number.
constexpr std::string_view KivoHeader = "SEND u";
constexpr std::string_view NcatHeader = "<user";
constexpr std::string_view NcatTextHeader = "MSG s";
constexpr std::size_t NumberWidth = 3;

// ncat's chat mode shows bytes outside printable ASCII as octal escapes.
std::string NcatEscaped(std::string_view bytes)
{
    std::string escaped;
    escaped.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code >= 0x20 && code < 0x7f) {
            escaped.push_back(byte);
            continue;
        }
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", unsigned(code));
        escaped.append(octal);
    }
    return escaped;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Compares what has come so far with the fixed start of a message.
bool StartsLike(std::string_view rest, std::string_view header)
{
    // Only the overlap is compared: "SEN" still fits "SEND u", and an empty rest fits everything.
    // Running short is left for NumberAt to report.
    const std::size_t length = std::min(rest.size(), header.size());
    return rest.substr(0, length) == header.substr(0, length);
}

// The sender number of NumberWidth digits at position; -2 when they are not all there yet,
// -1 when they are not digits.
int NumberAt(std::string_view rest, std::size_t position)
{
    int number = 0;
    for (std::size_t index = position; index < position + NumberWidth; ++index) {
        // Length is tested digit by digit, so "0x" is refused at once while "00" waits for more
        // bytes.
        if (index >= rest.size())
            return -2;
        if (!IsDigit(rest[index]))
            return -1;
        number = number * 10 + (rest[index] - '0');
    }
    return number;
}

} // namespace

std::string ClientName(int client)
{
    // Numbers are padded to three digits, and NumberAt reads back exactly three, so clients must
    // stay within 0 to 999.
    char name[16];
    std::snprintf(name, sizeof name, "u%03d", client);
    return name;
}

std::string ChatText(int sender, std::int64_t sequence)
{
    char head[40];
    std::snprintf(head, sizeof head, "s%03d-%08lld-", sender, static_cast<long long>(sequence));
    return std::string(head).append(JapaneseText);
}

std::string LoginMessage(int client)
{
    return "CONNECT " + ClientName(client);
}

std::string ChatMessage(int sender, std::int64_t sequence)
{
    return "MSG " + ChatText(sender, sequence);
}

std::string Delivered(Dialect dialect, int sender, std::int64_t sequence)
{
    if (dialect == Dialect::Ncat)
        return NcatEscaped(ChatMessage(sender, sequence));
    return "SEND " + ClientName(sender) + ": " + ChatText(sender, sequence);
}

std::string MemberList(int count)
{
    std::string list;
    for (int client = 0; client < count; ++client)
        list.append(ClientName(client)).push_back(',');
    return list;
}

Receiver::Receiver(Dialect dialect, int senders)
    : m_dialect(dialect)
    , m_senders(senders)
    , m_next(std::size_t(senders), 0)
{
}

void Receiver::Read(std::string_view bytes, const Delivery& delivery)
{
    ++m_reads;
    m_bytes += std::int64_t(bytes.size());
    if (m_broken)
        return;
    // A leftover tail means that the first message completed now began in an earlier read. Later
    // ones in this read are whole.
    bool continuesMessage = !m_partial.empty();
    m_partial.append(bytes);
    std::string_view rest = m_partial;
    while (!rest.empty()) {
        int sender = 0;
        std::size_t prefix = 0;
        const Scan scan = Identify(rest, &sender, &prefix);
        if (scan == Scan::Bad)
            return Break(rest, "no owed message starts here");
        if (scan == Scan::NeedMore)
            break;
        const std::string expected = Delivered(m_dialect, sender, m_next[std::size_t(sender)]);
        // An incomplete message is compared as far as it goes, so a wrong byte breaks the stream
        // without waiting for the end.
        const std::size_t have = std::min(rest.size() - prefix, expected.size());
        if (rest.substr(prefix, have) != std::string_view(expected).substr(0, have))
            return Break(rest, "differs from the next message owed by its sender");
        if (have < expected.size())
            break;
        if (continuesMessage)
            ++m_cut;
        continuesMessage = false;
        const std::int64_t sequence = m_next[std::size_t(sender)]++;
        ++m_messages;
        rest.remove_prefix(prefix + expected.size());
        delivery(sender, sequence);
    }
    // rest is a view into m_partial, so the consumed front may be erased only after the loop.
    m_partial.erase(0, m_partial.size() - rest.size());
}

Receiver::Scan Receiver::Identify(std::string_view rest, int* sender, std::size_t* prefix) const
{
    std::size_t numberAt = KivoHeader.size();
    std::string_view header = KivoHeader;
    *prefix = 0;
    if (m_dialect == Dialect::Ncat) {
        if (!StartsLike(rest, NcatHeader))
            return Scan::Bad;
        // With fewer than five bytes this index lies past the end; the length test below then
        // returns NeedMore before substr is reached.
        std::size_t index = NcatHeader.size();
        while (index < rest.size() && IsDigit(rest[index]))
            ++index;
        if (index + 2 > rest.size())
            return Scan::NeedMore;
        if (rest.substr(index, 2) != "> ")
            return Scan::Bad;
        *prefix = index + 2;
        // For "<user17> MSG s002-" the prefix is 9, and the number is then sought at offset 5 of
        // what remains.
        rest.remove_prefix(*prefix);
        header = NcatTextHeader;
        numberAt = NcatTextHeader.size();
    }
    if (!StartsLike(rest, header))
        return Scan::Bad;
    const int number = NumberAt(rest, numberAt);
    if (number == -2)
        return Scan::NeedMore;
    // Read uses the number as an index into m_next, so it has to be in range before Found is
    // returned.
    if (number < 0 || number >= m_senders)
        return Scan::Bad;
    *sender = number;
    return Scan::Found;
}

void Receiver::Break(std::string_view rest, const char* why)
{
    m_broken = true;
    // rest points into m_partial, so the message must be copied before the clear.
    m_firstError = std::string(why) + ": \"" +
                   std::string(rest.substr(0, std::min<std::size_t>(rest.size(), 48))) + "\"";
    m_partial.clear();
}

} // namespace WireAccount
