#pragma once

#include <QString>
#include <QStringView>

// Text that came from a peer, made fit for one line of a log, a terminal or a chat pane:
// every control character becomes a visible escape (ESC as \x1b, a line separator as
// \u2028), so it can neither start a line of its own nor steer a terminal. Everything else,
// Japanese text included, stays as it is.
namespace VisibleText {

bool isControl(char32_t character);
QString escape(QStringView text);
// At most maxCharacters UTF-16 units, "…" included when the text is longer; a surrogate
// pair is never split. For windows that must not lay out a text of any length.
QString shortened(QStringView text, qsizetype maxCharacters);

} // namespace VisibleText
