#pragma once

#include <QByteArray>
#include <QString>

// A user ID that tries to steer the operator's terminal and split the log: an escape sequence
// that sets the terminal's title, CR, LF, TAB and NUL.
inline QByteArray ControlName()
{
    QByteArray name("a\x1b]0;owned\x07");
    name.append("b\rc\nd\te").append('\0').append("f");
    return name;
}

// How the server's logs show it: one line, every control character as a visible escape.
inline QString ControlNameShown()
{
    return QStringLiteral("a\\x1b]0;owned\\x07b\\x0dc\\x0ad\\x09e\\x00f");
}
