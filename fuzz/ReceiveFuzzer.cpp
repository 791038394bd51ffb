// Any bytes through the receive path of either side: the mode is the keyword the bytes
// start with, and the payload is the rest after the keyword and one separating byte, as a
// view into the received bytes. The client's payload is then taken apart as a chat line, and
// the bytes, cut in two at a place the first byte picks, are built into a chat line from
// name and text and parsed back.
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

// Any payload: a sender without the separator, and a text that is the rest of the payload;
// together they build the payload again, unless it named nobody.
void CheckChatLine(QByteArrayView payload)
{
    const Protocol::ChatLine line = Protocol::parseChatLine(payload);
    Require(!line.sender.contains(Protocol::SenderEnd), "no sender holds the separator");
    Require(line.text.isEmpty() ||
                line.text.data() + line.text.size() == payload.data() + payload.size(),
            "the text is a view of the payload's end");
    if (payload.contains(Protocol::SenderEnd)) {
        Require(Protocol::buildChatLine(line.sender, line.text) == payload,
                "sender and text build the payload again");
        Require(Protocol::isChatLineOf(payload, line.sender), "the line is its sender's");
    } else {
        Require(line.sender.isEmpty() && line.text == payload,
                "a payload without the separator is all text from nobody");
    }
}

// Parsing is the inverse of building for every name without the separator.
void CheckInverse(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    const qsizetype cut = static_cast<unsigned char>(bytes[0]) % bytes.size();
    const QByteArrayView name = bytes.sliced(1).first(qMax<qsizetype>(cut - 1, 0));
    const QByteArrayView text = bytes.sliced(1 + name.size());
    const QByteArray payload = Protocol::buildChatLine(name, text);
    Require(Protocol::isChatLineOf(payload, name), "a built line is its name's");
    if (name.contains(Protocol::SenderEnd))
        return;
    const Protocol::ChatLine line = Protocol::parseChatLine(payload);
    Require(line.sender == name && line.text == text, "parsing gives back name and text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CheckSide(bytes, Protocol::Server::receive(bytes), Protocol::ServerKinds);
    const Protocol::Received received = Protocol::Client::receive(bytes);
    CheckSide(bytes, received, Protocol::ClientKinds);
    CheckChatLine(received.payload);
    CheckInverse(bytes);
    return 0;
}
