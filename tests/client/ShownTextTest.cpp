/*
 * Checks how raw CP932 bytes are turned into one display line: control bytes become visible
 * escapes, a lone lead byte becomes a replacement character, and text past the limit is replaced
 * by a count of the bytes left out.
 */
#include "ShownText.h"
#include "Printers.h"

#include <gtest/gtest.h>

namespace {

struct ShownCase {
    const char* what;
    // Data holding a zero byte needs its length given, as with the 11 bytes of the control case; a
    // plain literal would end at the zero.
    QByteArray bytes;
    // Counts source bytes and cuts at a character boundary. For the 6 bytes of "あいう", limit 4
    // keeps two characters and reports 2 bytes left out; limit 3 falls inside the second, so one
    // is kept and 4 are reported.
    qsizetype maxBytes;
    QString shown;
};

void PrintTo(const ShownCase& c, std::ostream* out)
{
    *out << c.what;
}

class ShownTextTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownTextTest, OneLineWithControlsVisibleAndTheRestCounted)
{
    const ShownCase& c = GetParam();
    EXPECT_EQ(ShownText::of(c.bytes, c.maxBytes), c.shown);
}

// "あいう" is 82 A0 82 A2 82 A4 in CP932.
INSTANTIATE_TEST_SUITE_P(
    Lines, ShownTextTest,
    ::testing::Values(ShownCase{"Japanese text as it is", Sjis(QStringLiteral("太郎: こんにちは")),
                                64, QStringLiteral("太郎: こんにちは")},
                      ShownCase{"line breaks cannot start a line",
                                Sjis(QStringLiteral("m: hi\r\nadmin: 送って")), 64,
                                QStringLiteral("m: hi\\x0d\\x0aadmin: 送って")},
                      ShownCase{"other controls",
                                QByteArray("a\tb\x1b[2J\x7f"
                                           "c\0d",
                                           11),
                                64, QStringLiteral("a\\x09b\\x1b[2J\\x7fc\\x00d")},
                      ShownCase{"exactly at the limit", Sjis(QStringLiteral("あいう")), 6,
                                QStringLiteral("あいう")},
                      ShownCase{"cut between characters", Sjis(QStringLiteral("あいう")), 4,
                                QStringLiteral("あい…（以下 2 バイト省略）")},
                      ShownCase{"never inside a character", Sjis(QStringLiteral("あいう")), 3,
                                QStringLiteral("あ…（以下 4 バイト省略）")},
                      ShownCase{"a lone lead byte is one byte", "a\x81,bcd", 3,
                                QStringLiteral("a\uFFFD,…（以下 3 バイト省略）")},
                      ShownCase{"the count in groups of three", QByteArray(1234567 + 2, 'x'), 2,
                                QStringLiteral("xx…（以下 1,234,567 バイト省略）")}));

} // namespace
