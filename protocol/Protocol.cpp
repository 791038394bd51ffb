/*
 * Turns received bytes into a mode and a payload view, and builds the messages that go out. Each
 * side's receive() matches the keyword in its own table, then slices the payload off by the
 * position that table implies. When a read ends early, unfinished() tells whether to wait for
 * more, and continuation() rebuilds a late rest as a message that receive() can take. Payloads are
 * views, so the received bytes must outlive them.
 */
#include "Protocol.h"

#include "Cp932.h"

#include <span>

namespace Protocol {
namespace {

int modeOf(QByteArrayView text, std::span<const MessageKind> kinds)
{
    for (const MessageKind& kind : kinds) {
        if (text.startsWith(kind.keyword))
            return kind.mode;
    }
    return ModeNone;
}

// The + 2 covers the separating byte and counting from 1: MSG gives 3 + 2 = 5, the fifth byte of
// "MSG hi".
int payloadStartOf(int mode, std::span<const MessageKind> kinds)
{
    for (const MessageKind& kind : kinds) {
        if (kind.mode == mode)
            return int(kind.keyword.size()) + 2;
    }
    return 0;
}

} // namespace

int GetProtocolLength(int mode)
{
    const int serverStart = payloadStartOf(mode, ServerKinds);
    return serverStart != 0 ? serverStart : payloadStartOf(mode, ClientKinds);
}

QByteArrayView GetReceivePart(QByteArrayView text, int mode)
{
    // ModeNone has length 0, which becomes 1 here, so an unrecognised message comes back whole.
    const qsizetype start = qMax(GetProtocolLength(mode), 1);
    // A bare "MSG" or "MSG " ends before position 5 and has an empty payload.
    if (start > text.size())
        return text.sliced(text.size());
    return text.sliced(start - 1);
}

QByteArray buildMessage(QByteArrayView keyword, QByteArrayView payload)
{
    QByteArray message;
    message.reserve(keyword.size() + 1 + payload.size());
    message.append(keyword).append(' ').append(payload);
    return message;
}

// The delimiter after the last name too is what lets Client::unfinished see that a list is
// complete.
QByteArray buildMemberList(const QList<QByteArray>& names)
{
    QByteArray list;
    for (const QByteArray& name : names)
        list.append(name).append(MemberDelimiter);
    return list;
}

QByteArray buildChatLine(QByteArrayView name, QByteArrayView text)
{
    QByteArray line;
    line.reserve(name.size() + SenderEnd.size() + text.size());
    line.append(name).append(SenderEnd).append(text);
    return line;
}

// Neither byte of SenderEnd can trail a double-byte character, so a plain byte search never
// finds it inside one.
ChatLine parseChatLine(QByteArrayView payload)
{
    const qsizetype senderEnd = payload.indexOf(SenderEnd);
    if (senderEnd < 0)
        return {payload.first(0), payload};
    return {payload.first(senderEnd), payload.sliced(senderEnd + SenderEnd.size())};
}

QByteArrayView keptName(QByteArrayView userID)
{
    return Cp932::cutAtCharacter(userID, LongestName);
}

bool isChatLineOf(QByteArrayView payload, QByteArrayView name)
{
    // The prefix test must come first: sliced() needs a payload at least as long as the name.
    return payload.startsWith(name) && payload.sliced(name.size()).startsWith(SenderEnd);
}

namespace Server {

int GetMode(QByteArrayView text)
{
    return modeOf(text, ServerKinds);
}

Received receive(QByteArrayView text)
{
    const int mode = GetMode(text);
    return {mode, GetReceivePart(text, mode)};
}

bool unfinished(QByteArrayView message)
{
    return Cp932::endsInsideCharacter(message);
}

// Whatever the rest holds, it is this client's own: a line of its own, without the keyword
// its next line would begin with, or nothing more of its login.
QByteArray continuation(QByteArrayView previous, QByteArrayView rest)
{
    // After CONNECT, a rest of "MSG hi" becomes "MSG hi", while "hi" yields nothing; after a MSG,
    // "hi" becomes "MSG hi".
    const bool nextLine = GetMode(rest) == ModeMsg;
    if (nextLine)
        rest = GetReceivePart(rest, ModeMsg);
    if (GetMode(previous) == ModeMsg || nextLine)
        return buildMessage(KeywordMsg, rest);
    return {};
}

} // namespace Server

namespace Client {

int GetMode(QByteArrayView text)
{
    return modeOf(text, ClientKinds);
}

Received receive(QByteArrayView text)
{
    const int mode = GetMode(text);
    return {mode, GetReceivePart(text, mode)};
}

bool unfinished(QByteArrayView message)
{
    // "IN a,b" waits for more, "IN a,b," does not.
    const Received list = receive(message);
    if ((list.mode == ModeIn || list.mode == ModeOut) && !list.payload.isEmpty() &&
        !list.payload.endsWith(MemberDelimiter))
        return true;
    return Cp932::endsInsideCharacter(message);
}

QByteArray continuation(QByteArrayView previous, QByteArrayView rest)
{
    const Received message = receive(previous);
    switch (message.mode) {
    case ModeSend: {
        // After "SEND bob: hel", a rest of "lo" becomes "SEND bob: lo".
        const QByteArrayView sender = parseChatLine(message.payload).sender;
        return buildMessage(KeywordSend, buildChatLine(sender, rest));
    }
    case ModeIn:
    case ModeOut:
        // The whole list is repeated, since its last name may have been cut: "IN a,b" and "c,"
        // give "IN a,bc,".
        return previous.toByteArray().append(rest);
    default:
        return {};
    }
}

} // namespace Client

} // namespace Protocol
