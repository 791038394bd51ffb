#pragma once

#include <QByteArray>
#include <QList>

// The text kivo_link_probe sends: CP932 that mixes double-byte Japanese, half-width katakana
// and lowercase ASCII, so that a cut can fall inside a character. None of it holds "SEND ",
// "MSG ", "IN " or "OUT " unless asked to, so what a reader sees starting with them came from
// a message start, or from a cut that the probe planted.
namespace LinkText {

// "OUT にせもの,": the logout of a member nobody logged in.
QByteArray forgedLogout();

// A paste of exactly `bytes` bytes that names `id` at both ends; forgedLogout() starts at
// each of `forgeries` (ascending offsets into the paste, each clear of the ends and of the
// one before). No character crosses the end.
QByteArray paste(int id, qsizetype bytes, const QList<qsizetype>& forgeries = {});

// A chat line of exactly `bytes` bytes (at least 16) that names `id`.
QByteArray line(int id, qsizetype bytes);

// The paste offsets where a message of header + paste crosses k * segment, for every
// k >= 1 that leaves room for forgedLogout() and the paste's ends.
QList<qsizetype> segmentStarts(int segment, qsizetype headerBytes, qsizetype pasteBytes);

} // namespace LinkText
