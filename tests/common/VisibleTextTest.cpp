/*
 * Checks the two steps that make arbitrary text fit to show: escape, which replaces control
 * characters by visible codes, and shortened, which limits the length and marks a cut with an
 * ellipsis. Each has a table of named cases run through one parameterised test. The last case of
 * the second table feeds in text in the form the first step produces.
 */
#include "VisibleText.h"
#include "Printers.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
    const char* what;
    QString text;
    QString expected;
};

void PrintTo(const EscapeCase& c, std::ostream* out)
{
    *out << c.what;
}

class VisibleTextTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(VisibleTextTest, EveryControlCharacterBecomesAVisibleEscape)
{
    const EscapeCase& c = GetParam();
    EXPECT_EQ(VisibleText::escape(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleTextTest,
    ::testing::Values(EscapeCase{"plain Japanese is untouched",
                                 QStringLiteral("太郎 (taro), ｶﾀｶﾅ　全角"),
                                 QStringLiteral("太郎 (taro), ｶﾀｶﾅ　全角")},
                      EscapeCase{"a forged log line", QStringLiteral("eve\r\n9:00:00\tadminさん"),
                                 QStringLiteral("eve\\x0d\\x0a9:00:00\\x09adminさん")},
                      EscapeCase{"terminal escapes and NUL",
                                 QString::fromUtf8("\x1b]0;x\x07\x1b[2J", 10) + QChar(0),
                                 QStringLiteral("\\x1b]0;x\\x07\\x1b[2J\\x00")},
                      EscapeCase{"DEL and C1 controls",
                                 QString::fromUtf8("a\x7f\xc2\x9b"
                                                   "b"),
                                 QStringLiteral("a\\x7f\\x9bb")},
                      EscapeCase{"Unicode line breaks and direction marks",
                                 QString::fromUtf8("x\xe2\x80\xa8y\xe2\x80\xae"
                                                   "z"),
                                 QStringLiteral("x\\u2028y\\u202ez")},
                      EscapeCase{"characters beyond the BMP stay whole",
                                 QString::fromUtf8("\xf0\xa0\xae\xb7"),
                                 QString::fromUtf8("\xf0\xa0\xae\xb7")}));

struct ShortenCase {
    const char* what;
    QString text;
    // The limit in UTF-16 units, with the ellipsis counted in.
    qsizetype max;
    QString expected;
};

void PrintTo(const ShortenCase& c, std::ostream* out)
{
    *out << c.what;
}

class ShortenedTest : public ::testing::TestWithParam<ShortenCase> {};

TEST_P(ShortenedTest, KeepsWholeCharactersAndEndsACutTextInAnEllipsis)
{
    const ShortenCase& c = GetParam();
    const QString shown = VisibleText::shortened(c.text, c.max);
    EXPECT_EQ(shown, c.expected);
    // Holds the limit on its own, whatever the expected text says.
    EXPECT_LE(shown.size(), c.max);
}

const QString Face = QString::fromUtf8("\xf0\x9f\x98\x80"); // a surrogate pair

// A cut text keeps at most max - 1 units, leaving one for the ellipsis. Face takes two units, so
// with max 4 it leaves room for x and the ellipsis. In the last case an escape is four units: 74
// of them make 296, three more units reach 299 and the ellipsis makes 300. An escape may thus be
// cut in the middle, unlike a surrogate pair.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShortenedTest,
    ::testing::Values(
        ShortenCase{"short enough", QStringLiteral("太郎"), 2, QStringLiteral("太郎")},
        ShortenCase{"one over", QStringLiteral("太郎です"), 3, QStringLiteral("太郎…")},
        ShortenCase{"a pair at the cut is left out whole", QStringLiteral("ab") + Face, 3,
                    QStringLiteral("ab…")},
        ShortenCase{"a pair before the cut stays", Face + QStringLiteral("xyz"), 4,
                    Face + QStringLiteral("x…")},
        ShortenCase{"escapes of a long control name", QStringLiteral("\\x01").repeated(65000), 300,
                    QStringLiteral("\\x01").repeated(74) + QStringLiteral("\\x0…")}));

} // namespace
