#pragma once

#include <QByteArrayView>
#include <QString>

// How bytes from a peer are shown in a pane line: decoded from CP932, every control character
// as a visible escape, so one received line can never look like two; and cut after a few KiB
// with a note of how much was left out, so one huge line cannot stall the window's layout.
namespace ShownText {

inline constexpr qsizetype MaxBytes = 4096;

QString of(QByteArrayView bytes, qsizetype maxBytes = MaxBytes);

} // namespace ShownText
