#pragma once

#include <QByteArrayView>
#include <QString>

// How bytes from a peer are shown in a pane line: decoded from CP932, every control character
// as a visible escape, so one received line can never look like two; and cut after MaxBytes
// with a note of how much was left out, so one huge line cannot stall the window's layout.
namespace ShownText {

// Laying out this much of a line keeps the window's longest pause under 50 ms on a quiet machine
// (docs/benchmarks.md); the longest line a client sends is 64 KiB.
inline constexpr qsizetype MaxBytes = 16 * 1024;

QString of(QByteArrayView bytes, qsizetype maxBytes = MaxBytes);
// The same, never cut: for the saved UTF-8 text and the viewer of a cut line.
inline QString whole(QByteArrayView bytes)
{
    return of(bytes, bytes.size());
}

} // namespace ShownText
