/*
 * Judges each received message against the sends recorded beforehand and the probe's member names.
 * addSend() stores the full wire message twice: in a list that is searched for pieces, and in a
 * hash that finds exact matches. classify() only reads these, so a send must be recorded before
 * its message is judged. Its checks run from strictest to loosest, and the first that holds
 * decides.
 */
#include "LinkTally.h"

#include "Protocol.h"

namespace {

// The strict size test keeps the index of the following byte in range. With the keyword "IN", both
// "IN" alone and "INTO x" fail, while "IN x" passes.
bool startsAs(QByteArrayView message, QByteArrayView keyword)
{
    return message.size() > keyword.size() && message.startsWith(keyword) &&
           message[keyword.size()] == ' ';
}

bool startsAsServerMessage(QByteArrayView message)
{
    return startsAs(message, Protocol::KeywordSend) || startsAs(message, Protocol::KeywordIn) ||
           startsAs(message, Protocol::KeywordOut);
}

} // namespace

LinkTally::LinkTally(const QList<QByteArray>& memberNames)
    : m_names(memberNames)
{
}

int LinkTally::addSend(QByteArrayView sender, QByteArrayView text)
{
    const QByteArray message =
        Protocol::buildMessage(Protocol::KeywordSend, Protocol::buildChatLine(sender, text));
    m_sends.append(message);
    // Recording the same message twice keeps both list entries, but the hash then holds the later
    // index only.
    m_index.insert(message, int(m_sends.size() - 1));
    return int(m_sends.size() - 1);
}

LinkTally::Verdict LinkTally::classify(QByteArrayView message) const
{
    if (const auto found = m_index.constFind(message.toByteArray()); found != m_index.cend())
        return {Kind::Whole, found.value()};
    if (isMemberList(message))
        return {Kind::Whole};
    // No text the probe sends holds "SEND " or "MSG ": one behind the start begins another
    // message, joined here or already by the server, which relays what one read took.
    if (message.indexOf(QByteArrayView("SEND "), 1) >= 0 || message.contains("MSG "))
        return {Kind::Merged};
    if (startsAs(message, Protocol::KeywordSend)) {
        const Protocol::ChatLine line =
            Protocol::parseChatLine(Protocol::Client::receive(message).payload);
        // Matching the sender's header as well as the text means that a piece of one sender's text
        // under another name is not taken for a cut.
        const QByteArray head =
            Protocol::buildMessage(Protocol::KeywordSend, Protocol::buildChatLine(line.sender, ""));
        for (const QByteArray& send : m_sends) {
            if (send.startsWith(head) &&
                QByteArrayView(send).sliced(head.size()).contains(line.text))
                return {Kind::Cut};
        }
        return {Kind::Forged};
    }
    if (startsAsServerMessage(message))
        return {Kind::Forged};
    return {isPartOfKnown(message) ? Kind::Cut : Kind::Stray};
}

const char* LinkTally::name(Kind kind)
{
    switch (kind) {
    case Kind::Whole:
        return "whole";
    case Kind::Cut:
        return "cut";
    case Kind::Merged:
        return "merged";
    case Kind::Forged:
        return "forged";
    case Kind::Stray:
        return "stray";
    }
    return "?";
}

// "IN " or "OUT " and the probe's own names, each followed by a comma.
bool LinkTally::isMemberList(QByteArrayView message) const
{
    const int mode = Protocol::Client::GetMode(message);
    if (mode != Protocol::ModeIn && mode != Protocol::ModeOut)
        return false;
    QByteArrayView rest = Protocol::GetReceivePart(message, mode);
    if (rest.isEmpty())
        return false;
    // Each name must end in a comma, so a list that stops inside a name fails. Order and repeats
    // are not checked.
    while (!rest.isEmpty()) {
        const qsizetype comma = rest.indexOf(Protocol::MemberDelimiter);
        if (comma < 0 || !m_names.contains(rest.first(comma).toByteArray()))
            return false;
        rest = rest.sliced(comma + 1);
    }
    return true;
}

bool LinkTally::isPartOfKnown(QByteArrayView bytes) const
{
    for (const QByteArray& send : m_sends) {
        if (QByteArrayView(send).contains(bytes))
            return true;
    }
    return false;
}
