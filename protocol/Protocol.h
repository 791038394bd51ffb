#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The chat wire: keyword, one separating byte, payload. No framing: one message is what one
// read returns, or the reads of one message that TCP cut, joined by the connection.
// Everything that slices received bytes lives here.
namespace Protocol {

enum Mode : int {
    ModeNone = 0,
    ModeConnect = 1, // client to server
    ModeMsg = 2,     // client to server
    ModeSend = 3,    // server to every connection
    ModeIn = 4,      // server to every connection
    ModeOut = 5,     // server to every connection
};

inline constexpr quint16 Port = 8139;
// The server cuts a longer user ID to this many bytes, so that no member list of a full
// table comes near a reader's output bound.
inline constexpr qsizetype LongestName = 255;

inline constexpr QByteArrayView KeywordConnect = "CONNECT";
inline constexpr QByteArrayView KeywordMsg = "MSG";
inline constexpr QByteArrayView KeywordSend = "SEND";
inline constexpr QByteArrayView KeywordIn = "IN";
inline constexpr QByteArrayView KeywordOut = "OUT";

// A keyword one side recognises and its mode. The payload starts after the keyword and one
// separating byte.
struct MessageKind {
    QByteArrayView keyword;
    int mode;
};

// In the order GetMode tries them; no keyword of a side is a prefix of another of that side.
inline constexpr MessageKind ServerKinds[] = {
    {KeywordConnect, ModeConnect},
    {KeywordMsg, ModeMsg},
};
inline constexpr MessageKind ClientKinds[] = {
    {KeywordSend, ModeSend},
    {KeywordIn, ModeIn},
    {KeywordOut, ModeOut},
};

// 1-based byte position where the payload of a message of this mode starts; 0 for others.
int GetProtocolLength(int mode);

// The bytes of text from GetProtocolLength(mode) on. A start below 1 gives the whole text,
// a start beyond the end gives an empty view. The view points into text.
QByteArrayView GetReceivePart(QByteArrayView text, int mode);

// Keyword, one blank, payload: one message as it goes on the wire.
QByteArray buildMessage(QByteArrayView keyword, QByteArrayView payload);

// Follows every name of a member list; the client splits the list at it.
inline constexpr QByteArrayView MemberDelimiter = ",";
// Stands between the sender's name and the text of a chat line.
inline constexpr QByteArrayView SenderEnd = ": ";

// Every name followed by one MemberDelimiter. Names are not escaped.
QByteArray buildMemberList(const QList<QByteArray>& names);

// The payload of SEND: the sender's name, SenderEnd, the text, all as they came.
QByteArray buildChatLine(QByteArrayView name, QByteArrayView text);

// A SEND payload taken apart; both views point into the payload.
struct ChatLine {
    QByteArrayView sender;
    QByteArrayView text;
};

// The inverse of buildChatLine for every name without ": " in it: the sender ends at the
// first SenderEnd. A payload without one names nobody: the sender is empty and all of it is
// text, as an empty name's line (": text") has an empty sender too.
ChatLine parseChatLine(QByteArrayView payload);

// A user ID as the server keeps it: cut to LongestName bytes, before a character that
// would cross the bound. The server relays lines and lists under this name.
QByteArrayView keptName(QByteArrayView userID);

// True when the payload starts as buildChatLine(name, ...) starts, whatever the name holds
// (": " included) and whatever text follows.
bool isChatLineOf(QByteArrayView payload, QByteArrayView name);

struct Received {
    int mode = ModeNone;
    QByteArrayView payload;
};

// Each side's grammar for joining what TCP cut: unfinished() is true where a message that
// came certainly goes on, and continuation() says what the rest of a message means when it
// comes after that message was handled, having waited for it in vain; it is never a message
// of its own, whatever it begins with. Empty: nothing to handle.

// The server recognises CONNECT and MSG. A message goes on inside a double-byte character;
// the rest of anything is the same client's next line, or nothing once it has logged in.
namespace Server {
int GetMode(QByteArrayView text);
Received receive(QByteArrayView text);
bool unfinished(QByteArrayView message);
QByteArray continuation(QByteArrayView previous, QByteArrayView rest);
} // namespace Server

// The client recognises SEND, IN and OUT. A message goes on inside a double-byte character,
// and a member list that names anyone goes on until its last delimiter; the rest of a chat line is
// the same sender's next line, and the rest of a list completes it.
namespace Client {
int GetMode(QByteArrayView text);
Received receive(QByteArrayView text);
bool unfinished(QByteArrayView message);
QByteArray continuation(QByteArrayView previous, QByteArrayView rest);
} // namespace Client

} // namespace Protocol
