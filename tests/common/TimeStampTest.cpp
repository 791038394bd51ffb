/*
 * Checks the text TimeStamp produces for a moment in a given locale. The parameterised cases
 * compare the whole stamp, LineTime the shorter form without seconds, and SystemLocale the stamp
 * made when no locale is passed. Only that last test depends on the environment.
 */
#include "TimeStamp.h"
#include "Printers.h"

#include <gtest/gtest.h>

namespace {

struct StampCase {
    const char* locale;
    QTime time;
    QString expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in StampCase's namespace;
// without it a failing case would be shown as raw bytes.
void PrintTo(const StampCase& c, std::ostream* out)
{
    *out << c.locale << ' ' << c.time.toString().toStdString();
}

class TimeStampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(TimeStampTest, ShortDateBlankAndTimeWithSeconds)
{
    const StampCase& c = GetParam();
    // The one-digit day and hour reveal the padding: ja_JP writes 05 for the day but 9 for the
    // hour, de_DE pads both, en_US neither.
    const QDateTime when(QDate(2026, 12, 5), c.time);
    EXPECT_EQ(TimeStamp::format(when, QLocale(QString::fromLatin1(c.locale))), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, TimeStampTest,
    ::testing::Values(StampCase{"ja_JP", QTime(9, 5, 7), QStringLiteral("2026/12/05 9:05:07")},
                      StampCase{"ja_JP", QTime(21, 5, 7), QStringLiteral("2026/12/05 21:05:07")},
                      StampCase{"en_US", QTime(9, 5, 7), QStringLiteral("12/5/26 9:05:07 AM")},
                      StampCase{"en_US", QTime(21, 5, 7), QStringLiteral("12/5/26 9:05:07 PM")},
                      StampCase{"de_DE", QTime(9, 5, 7), QStringLiteral("05.12.26 09:05:07")}));

TEST(LineTime, IsHoursAndMinutesAsTheLocaleWritesThem)
{
    const QDateTime morning(QDate(2026, 12, 5), QTime(9, 5, 7));
    const QDateTime evening(QDate(2026, 12, 5), QTime(21, 5, 7));
    EXPECT_EQ(TimeStamp::lineTime(morning, QLocale(QStringLiteral("ja_JP"))),
              QStringLiteral("9:05"));
    EXPECT_EQ(TimeStamp::lineTime(evening, QLocale(QStringLiteral("ja_JP"))),
              QStringLiteral("21:05"));
    EXPECT_EQ(TimeStamp::lineTime(evening, QLocale(QStringLiteral("en_US"))),
              QStringLiteral("9:05 PM"));
    EXPECT_EQ(TimeStamp::lineTime(morning, QLocale(QStringLiteral("de_DE"))),
              QStringLiteral("09:05"));
}

// Run by ctest under LC_ALL=ja_JP.UTF-8 and LC_ALL=en_US.UTF-8.
TEST(SystemLocale, StampFollowsTheEnvironment)
{
    // "ja_JP.UTF-8" is cut at the dot to "ja_JP", the form QLocale::name() returns.
    const QString name = qEnvironmentVariable("LC_ALL").section(QLatin1Char('.'), 0, 0);
    if (name.isEmpty())
        GTEST_SKIP() << "run with LC_ALL set";
    EXPECT_EQ(QLocale::system().name(), name);
    const QDateTime when(QDate(2026, 12, 5), QTime(21, 5, 7));
    EXPECT_EQ(TimeStamp::format(when), TimeStamp::format(when, QLocale(name)));
    // The hour is left out because it differs by locale, 21 or 9.
    EXPECT_TRUE(TimeStamp::format(when).contains(QStringLiteral(":05:07")));
}

} // namespace
