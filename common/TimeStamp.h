#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The log's time stamp: the locale's short date, one blank, and the time with hours,
// minutes and seconds as the locale writes them (12- or 24-hour clock, AM/PM text).
namespace TimeStamp {

QString format(const QDateTime& when, const QLocale& locale = QLocale::system());

// The time a chat line came, as a line shows it: hours and minutes as the locale writes them.
QString lineTime(const QDateTime& when, const QLocale& locale = QLocale::system());

} // namespace TimeStamp
