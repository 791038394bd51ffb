#include "Cp932.h"
#include "Printers.h"

#include <gtest/gtest.h>

namespace {

struct MappingCase {
    QByteArray bytes;
    QString text;
};

void PrintTo(const MappingCase& c, std::ostream* out)
{
    PrintTo(c.bytes, out);
}

class Cp932MappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(Cp932MappingTest, ConvertsBothWays)
{
    EXPECT_EQ(Cp932::toUnicode(GetParam().bytes), GetParam().text);
    EXPECT_EQ(Cp932::fromUnicode(GetParam().text), GetParam().bytes);
}

// The Microsoft mapping, where plain Shift-JIS tables differ.
INSTANTIATE_TEST_SUITE_P(Microsoft, Cp932MappingTest,
                         ::testing::Values(MappingCase{"\x81\x60", QString(QChar(0xFF5E))},
                                           MappingCase{"\x81\x5F", QString(QChar(0xFF3C))},
                                           MappingCase{"\x5C", QStringLiteral("\\")},
                                           MappingCase{"\x7E", QStringLiteral("~")},
                                           MappingCase{"\x81\x7C", QString(QChar(0xFF0D))},
                                           MappingCase{"\x87\x40", QStringLiteral("①")},
                                           MappingCase{"\xB1", QStringLiteral("ｱ")},
                                           MappingCase{"\x93\xFA\x96\x7B\x8C\xEA abc",
                                                       QStringLiteral("日本語 abc")},
                                           MappingCase{"", QString()}));

TEST(Cp932Decode, MarksInvalidBytesAndKeepsWhatFollows)
{
    const QString replacement(QChar(0xFFFD));
    EXPECT_EQ(Cp932::toUnicode("\x81"), replacement);
    EXPECT_EQ(Cp932::toUnicode("a\x81 b"),
              QStringLiteral("a") + replacement + QStringLiteral(" b"));
    EXPECT_EQ(Cp932::toUnicode("\xFF"
                               "a"),
              replacement + QStringLiteral("a"));
    EXPECT_EQ(Cp932::toUnicode("\x81\n\x93\xFA"), replacement + QStringLiteral("\n日"));
}

TEST(Cp932Encode, WritesQuestionMarkForWhatCp932Lacks)
{
    EXPECT_EQ(Cp932::fromUnicode(QStringLiteral("é日")), QByteArray("?\x93\xFA"));
    EXPECT_EQ(Cp932::fromUnicode(QStringLiteral("a😀b")), QByteArray("a?b"));
}

TEST(Cp932Encode, WritesQuestionMarkForTagCharacters)
{
    // The first and last tag characters, around and between others.
    EXPECT_EQ(Cp932::fromUnicode(QString::fromUcs4(U"a\U000E0000b\U000E007F\U000E0041")),
              QByteArray("a?b??"));
    EXPECT_EQ(Cp932::fromUnicode(QString::fromUcs4(U"\U000E0080")), QByteArray("?"));
}

TEST(Cp932Decode, HandlesLongText)
{
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes.append("\x93\xFA");
    EXPECT_EQ(Cp932::toUnicode(bytes), QString(20000, QChar(0x65E5)));
}

} // namespace
