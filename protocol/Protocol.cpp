#include "Protocol.h"

namespace Protocol {

int GetProtocolLength(int mode)
{
    switch (mode) {
    case ModeConnect:
        return int(KeywordConnect.size()) + 2;
    case ModeMsg:
        return int(KeywordMsg.size()) + 2;
    case ModeSend:
        return int(KeywordSend.size()) + 2;
    case ModeIn:
        return int(KeywordIn.size()) + 2;
    case ModeOut:
        return int(KeywordOut.size()) + 2;
    default:
        return 0;
    }
}

QByteArrayView GetReceivePart(QByteArrayView text, int mode)
{
    const qsizetype start = qMax(GetProtocolLength(mode), 1);
    if (start > text.size())
        return text.sliced(text.size());
    return text.sliced(start - 1);
}

QByteArray BuildMessage(QByteArrayView keyword, QByteArrayView payload)
{
    QByteArray message;
    message.reserve(keyword.size() + 1 + payload.size());
    message.append(keyword).append(' ').append(payload);
    return message;
}

QByteArray BuildMemberList(const QList<QByteArray>& names)
{
    QByteArray list;
    for (const QByteArray& name : names)
        list.append(name).append(',');
    return list;
}

namespace Server {

int GetMode(QByteArrayView text)
{
    if (text.startsWith(KeywordConnect))
        return ModeConnect;
    if (text.startsWith(KeywordMsg))
        return ModeMsg;
    return ModeNone;
}

Received Receive(QByteArrayView text)
{
    const int mode = GetMode(text);
    return {mode, GetReceivePart(text, mode)};
}

} // namespace Server

namespace Client {

int GetMode(QByteArrayView text)
{
    if (text.startsWith(KeywordSend))
        return ModeSend;
    if (text.startsWith(KeywordIn))
        return ModeIn;
    if (text.startsWith(KeywordOut))
        return ModeOut;
    return ModeNone;
}

Received Receive(QByteArrayView text)
{
    const int mode = GetMode(text);
    return {mode, GetReceivePart(text, mode)};
}

} // namespace Client

} // namespace Protocol
