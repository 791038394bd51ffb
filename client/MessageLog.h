#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class MessageHistory;

// The saved chat. In Shift-JIS, the log proper: every chat line as its bytes came from the
// server, each followed by CR LF, nothing else. In UTF-8, for editors that expect it: every
// chat line as the window shows it (control characters as visible escapes, so one message
// is one line), but never cut, with the time it came in front while the window shows times,
// each followed by LF. The Shift-JIS log never holds times.
namespace MessageLog {

enum class Format { ShiftJis, Utf8 };
enum class Times { None, Shown };

inline constexpr char DefaultSuffix[] = "log";
inline constexpr char TextSuffix[] = "txt";

// The path to write: the format's suffix is appended when the file name itself holds no dot.
QString withDefaultSuffix(const QString& chosenPath, Format format = Format::ShiftJis);

// Replaces the file in one step; a failure leaves any previous file as it was. Returns
// false with the text to report.
bool save(const QString& path, const QList<QByteArray>& lines, QString* error,
          Format format = Format::ShiftJis);
// Every line of the session the history still holds, those in its temporary file first.
bool saveSession(const QString& path, const MessageHistory& history, QString* error,
                 Format format = Format::ShiftJis, Times times = Times::None);

} // namespace MessageLog
