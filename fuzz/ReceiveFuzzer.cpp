// Any bytes through the receive path of either side: the mode is the keyword the bytes
// start with, and the payload is the rest after the keyword and one separating byte, as a
// view into the received bytes.
#include "FuzzCheck.h"
#include "Protocol.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

struct Keyword {
    QByteArrayView text;
    int mode;
};

constexpr Keyword ServerKeywords[] = {
    {Protocol::KeywordConnect, Protocol::ModeConnect},
    {Protocol::KeywordMsg, Protocol::ModeMsg},
};

constexpr Keyword ClientKeywords[] = {
    {Protocol::KeywordSend, Protocol::ModeSend},
    {Protocol::KeywordIn, Protocol::ModeIn},
    {Protocol::KeywordOut, Protocol::ModeOut},
};

// The one keyword of the side that opens the bytes (no keyword of a side is a prefix of
// another), or an empty keyword with ModeNone.
Keyword Opening(QByteArrayView bytes, std::span<const Keyword> keywords)
{
    for (const Keyword& keyword : keywords) {
        if (bytes.startsWith(keyword.text))
            return keyword;
    }
    return {QByteArrayView(), Protocol::ModeNone};
}

void CheckSide(QByteArrayView bytes, const Protocol::Received& received,
               std::span<const Keyword> keywords)
{
    const Keyword keyword = Opening(bytes, keywords);
    Require(received.mode == keyword.mode, "the mode is the keyword the bytes start with");

    const qsizetype skipped = keyword.mode == Protocol::ModeNone ? 0 : keyword.text.size() + 1;
    const qsizetype payloadSize = qMax<qsizetype>(bytes.size() - skipped, 0);
    Require(received.payload.size() == payloadSize,
            "the payload is everything after the keyword and one separating byte");
    Require(received.payload.isEmpty() ||
                received.payload.data() == bytes.data() + bytes.size() - payloadSize,
            "the payload is a view of the end of the received bytes");
    Require(received.payload == bytes.last(payloadSize),
            "the payload is a suffix of the received bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CheckSide(bytes, Protocol::Server::Receive(bytes), ServerKeywords);
    CheckSide(bytes, Protocol::Client::Receive(bytes), ClientKeywords);
    return 0;
}
