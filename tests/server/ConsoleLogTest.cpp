#include "ConsoleLog.h"
#include "Printers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(ConsoleLog, LineIsStampEventAndUsersSeparatedByTabs)
{
    EXPECT_EQ(ConsoleLog::line(QStringLiteral("2026/12/15 9:05:07"),
                               QStringLiteral("taroさんがログインしました。"),
                               {QStringLiteral("taro"), QStringLiteral("花子")}),
              QStringLiteral("2026/12/15 9:05:07\ttaroさんがログインしました。\ttaro, 花子"));
    EXPECT_EQ(ConsoleLog::line(QStringLiteral("s"), QStringLiteral("コネクション開始"), {}),
              QStringLiteral("s\tコネクション開始\t"));
}

// The locale's character set decides the bytes: UTF-8 as it is, ASCII with "?" for what it
// cannot hold.
TEST(ConsoleLog, WritesInTheLocalesEncoding)
{
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_EQ(ConsoleLog::encode(QStringLiteral("太郎 abc")), QByteArray("太郎 abc"));
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_EQ(ConsoleLog::encode(QStringLiteral("太郎 abc")), QByteArray("?? abc"));
    std::setlocale(LC_CTYPE, saved.c_str());
}

} // namespace
