// Any bytes through the receive path of either side: the mode is the keyword the bytes
// start with, and the payload is the rest after the keyword and one separating byte, as a
// view into the received bytes.
#include "FuzzCheck.h"
#include "Protocol.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using Protocol::MessageKind;

// The keyword of the side that opens the bytes, or an empty keyword with ModeNone. Matched
// here apart from GetMode; the payload's place comes from the keyword's length, not from
// the table's start column.
MessageKind Opening(QByteArrayView bytes, std::span<const MessageKind> kinds)
{
    for (const MessageKind& kind : kinds) {
        if (bytes.startsWith(kind.keyword))
            return kind;
    }
    return {QByteArrayView(), Protocol::ModeNone};
}

void CheckSide(QByteArrayView bytes, const Protocol::Received& received,
               std::span<const MessageKind> kinds)
{
    const MessageKind kind = Opening(bytes, kinds);
    Require(received.mode == kind.mode, "the mode is the keyword the bytes start with");

    const qsizetype skipped = kind.mode == Protocol::ModeNone ? 0 : kind.keyword.size() + 1;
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
    CheckSide(bytes, Protocol::Server::receive(bytes), Protocol::ServerKinds);
    CheckSide(bytes, Protocol::Client::receive(bytes), Protocol::ClientKinds);
    return 0;
}
