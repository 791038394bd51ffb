#include "TimeStamp.h"

namespace TimeStamp {
namespace {

// The locale's short time pattern with seconds added after the minutes.
QString timePatternWithSeconds(const QLocale& locale)
{
    QString pattern = locale.timeFormat(QLocale::ShortFormat);
    if (pattern.contains(QLatin1Char('s')))
        return pattern;
    const qsizetype minutes = pattern.indexOf(QLatin1String("mm"));
    if (minutes < 0)
        return pattern;
    // The separator is whatever stands between the hour letters and the minutes.
    qsizetype separatorStart = minutes;
    while (separatorStart > 0 && pattern.at(separatorStart - 1) != QLatin1Char('h') &&
           pattern.at(separatorStart - 1) != QLatin1Char('H'))
        --separatorStart;
    QString separator = pattern.mid(separatorStart, minutes - separatorStart);
    if (separatorStart == 0 || separator.isEmpty())
        separator = QStringLiteral(":");
    pattern.insert(minutes + 2, separator + QStringLiteral("ss"));
    return pattern;
}

} // namespace

QString format(const QDateTime& when, const QLocale& locale)
{
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), timePatternWithSeconds(locale));
}

QString lineTime(const QDateTime& when, const QLocale& locale)
{
    return locale.toString(when.time(), QLocale::ShortFormat);
}

} // namespace TimeStamp
