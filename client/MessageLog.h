#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The saved chat: every chat line as its bytes came from the server, each followed by
// CR LF, nothing else.
namespace MessageLog {

inline constexpr char DefaultSuffix[] = "log";

// The path to write: ".log" is appended when the file name itself holds no dot.
QString withDefaultSuffix(const QString& chosenPath);

// Replaces the file in one step; a failure leaves any previous file as it was. Returns
// false with the text to report.
bool save(const QString& path, const QList<QByteArray>& lines, QString* error);

} // namespace MessageLog
