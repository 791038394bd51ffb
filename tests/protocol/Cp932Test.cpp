/*
 * Tests conversion between CP932 bytes and QString, and the search for character boundaries in
 * CP932 bytes. One table is checked in both directions, then input with no counterpart: decoding
 * puts U+FFFD for a bad byte, encoding "?" for a character CP932 lacks. The boundary cases depend
 * on pairing bytes from the start of the text, since a trail byte can have the same value as a
 * lead byte.
 */
#include "Cp932.h"
#include "Printers.h"

#include <gtest/gtest.h>

namespace {

// Each row is asserted in both directions, so only pairs that survive a round trip belong here; a
// character that encodes to "?" needs a test of its own.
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
    // 0x20 cannot be a trail byte, so only 0x81 is replaced and the blank after it stays.
    EXPECT_EQ(Cp932::toUnicode("a\x81 b"),
              QStringLiteral("a") + replacement + QStringLiteral(" b"));
    // The literal is split because a hex escape takes every hex digit that follows: "\xFFa" would
    // be read as one escape.
    EXPECT_EQ(Cp932::toUnicode("\xFF"
                               "a"),
              replacement + QStringLiteral("a"));
    EXPECT_EQ(Cp932::toUnicode("\x81\n\x93\xFA"), replacement + QStringLiteral("\n日"));
}

TEST(Cp932Encode, WritesQuestionMarkForWhatCp932Lacks)
{
    EXPECT_EQ(Cp932::fromUnicode(QStringLiteral("é日")), QByteArray("?\x93\xFA"));
    // The emoji is two UTF-16 units in a QString but must give one "?", not two.
    EXPECT_EQ(Cp932::fromUnicode(QStringLiteral("a😀b")), QByteArray("a?b"));
}

TEST(Cp932Encode, NamesEachCharacterItWouldTurnIntoAQuestionMarkOnce)
{
    struct Case {
        QString text;
        QStringList lost;
    };
    // Results come in order of first appearance: in "café ✓ é" the é precedes ✓ and its repeat
    // adds nothing. A "?" already in the text is not lost, and an unpaired surrogate is reported
    // as itself.
    for (const Case& c : {
             Case{QStringLiteral("今日は? ～①"), {}},
             Case{QStringLiteral("🙏ありがとう🙏"), {QStringLiteral("🙏")}},
             Case{QStringLiteral("𠮷野家の吉野"), {QStringLiteral("𠮷")}},
             Case{QStringLiteral("café ✓ é"), {QStringLiteral("é"), QStringLiteral("✓")}},
             Case{QString::fromUcs4(U"a\U000E0041"), {QString::fromUcs4(U"\U000E0041")}},
             Case{QString(QChar(0xD800)) + u'x', {QString(QChar(0xD800))}},
         })
        EXPECT_EQ(Cp932::lostCharacters(c.text), c.lost) << c.text.toStdString();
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
    // 40,000 bytes must give exactly 20,000 characters; a pair split or dropped anywhere along the
    // way changes the result.
    EXPECT_EQ(Cp932::toUnicode(bytes), QString(20000, QChar(0x65E5)));
}

struct CutCase {
    const char* what;
    QByteArray text;
    qsizetype maxBytes;
    QByteArray expected;
};

void PrintTo(const CutCase& cut, std::ostream* out)
{
    *out << cut.what;
}

class Cp932CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cp932CutTest, EndsOnACharacterBoundary)
{
    const CutCase& cut = GetParam();
    EXPECT_EQ(Cp932::cutAtCharacter(cut.text, cut.maxBytes).toByteArray(), cut.expected);
}

QByteArray Times(const QByteArray& piece, int count)
{
    return piece.repeated(count);
}

// With 0x81 four times and a bound of 3, the first pair ends at 2 and the second would end at 4,
// so 2 bytes stay. 128 kanji are 256 bytes, so a bound of 255 keeps 127 of them, 254 bytes; with
// one ASCII byte in front the same 127 end exactly at 255.
INSTANTIATE_TEST_SUITE_P(
    Cuts, Cp932CutTest,
    ::testing::Values(
        CutCase{"short text is whole", "taro", 255, "taro"},
        CutCase{"text of exactly the bound is whole", Times("\x93\xFA", 4), 8,
                Times("\x93\xFA", 4)},
        CutCase{"single bytes are cut at the bound", "abcdef", 4, "abcd"},
        CutCase{"a character across the bound goes whole", "a\x93\xFA", 2, "a"},
        CutCase{"lead bytes from both ranges", "\x9F\x40\xE0\x40\xFC\xFC", 5, "\x9F\x40\xE0\x40"},
        CutCase{"a trail byte in the lead range is not a new character", "\x81\x81\x81\x81x", 3,
                "\x81\x81"},
        CutCase{"the pairing is found from the start", "a\x81\x81\x81\x81", 4, "a\x81\x81"},
        CutCase{"half-width kana and 0xA0, 0xFD are single bytes", "\xB1\xA0\xFD\xDF", 3,
                "\xB1\xA0\xFD"},
        CutCase{"a lead byte without a trail stands alone", "\x81 \x81", 2, "\x81 "},
        CutCase{"a zero bound gives nothing", "\x93\xFA", 0, ""},
        CutCase{"128 kanji to 255 bytes", Times("\x93\xFA", 128), 255, Times("\x93\xFA", 127)},
        CutCase{"one ASCII byte first shifts the boundary", "a" + Times("\x93\xFA", 128), 255,
                "a" + Times("\x93\xFA", 127)}));

// Read from the start, as the characters pair up: only a lead byte that opens a character
// at the very end leaves one unfinished.
TEST(Cp932Boundary, TellsATextThatEndsInsideACharacter)
{
    // Neither the last byte nor the length decides: 88 9F ends in a lead-range byte yet is
    // complete, and "a" with 93 FA 93 has an even length yet is not.
    const struct {
        QByteArray text;
        bool inside;
    } cases[] = {
        {"", false},
        {"abc", false},
        {"\x93\xFA", false},
        {"\x93", true},
        {"a\x93\xFA\x93", true},
        {"\x88\x9F", false},    // a trail byte in the lead range
        {"\x81\x81\x81", true}, // the third opens a character
        {"\xB1\x81", true},     // after half-width kana
        {Times("\x93\xFA", 700) + "\xE0", true},
        {"\x81 \x81", true}, // a lead byte without a trail stands alone, then opens
    };
    for (const auto& c : cases)
        EXPECT_EQ(Cp932::endsInsideCharacter(c.text), c.inside) << c.text.toHex().toStdString();
}

} // namespace
