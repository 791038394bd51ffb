/*
 * Sorts received bytes by their keyword and cuts out the payload, and builds the messages to send.
 * receive() finds the mode in its side's table, then GetReceivePart() turns the mode into a start
 * position. The payload is a view, so the received bytes must outlive it.
 */
#include "Protocol.h"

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

int payloadStartOf(int mode, std::span<const MessageKind> kinds)
{
    for (const MessageKind& kind : kinds) {
        // One more for the separator and one because positions count from 1: MSG gives 3 + 2 = 5.
        if (kind.mode == mode)
            return int(kind.keyword.size()) + 2;
    }
    return 0;
}

} // namespace

int GetProtocolLength(int mode)
{
    // The two tables share no mode, so the order of the lookups does not matter.
    const int serverStart = payloadStartOf(mode, ServerKinds);
    return serverStart != 0 ? serverStart : payloadStartOf(mode, ClientKinds);
}

QByteArrayView GetReceivePart(QByteArrayView text, int mode)
{
    // For "MSG hi" the start is 5 and the slice begins at index 4, "hi"; a bare "MSG" gives an
    // empty view.
    const qsizetype start = qMax(GetProtocolLength(mode), 1);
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

QByteArray buildMemberList(const QList<QByteArray>& names)
{
    QByteArray list;
    for (const QByteArray& name : names)
        list.append(name).append(',');
    return list;
}

QByteArray buildChatLine(QByteArrayView name, QByteArrayView text)
{
    QByteArray line;
    line.reserve(name.size() + 2 + text.size());
    line.append(name).append(": ").append(text);
    return line;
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

} // namespace Client

} // namespace Protocol
