#include "MipoLibrary.h"
#include "Printers.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* what;
    QByteArray text;
    QByteArray delimiters;
    qsizetype count;
    QList<QByteArray> elements;
};

void PrintTo(const SplitCase& c, std::ostream* out)
{
    *out << c.what;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, CutsAtSingleByteDelimitersOnly)
{
    const SplitCase& c = GetParam();
    EXPECT_EQ(CountDelimiter(c.text, c.delimiters), c.count);
    EXPECT_EQ(Split(c.text, c.delimiters), c.elements);
}

// 0x83 0x2C would be a comma were 0x83 not a lead byte; 0x81 0x43 is the full-width comma.
INSTANTIATE_TEST_SUITE_P(
    MemberLists, SplitTest,
    ::testing::Values(
        SplitCase{"names each followed by a comma", "taro,hanako,", ",", 2, {"taro", "hanako"}},
        SplitCase{"two adjacent commas", "taro,,hanako,", ",", 3, {"taro", "hanako", ""}},
        SplitCase{"no comma at the end", "taro,hanako", ",", 1, {"taro", "hanako"}},
        SplitCase{"leading comma", ",taro", ",", 1, {"taro"}},
        SplitCase{"lone comma", ",", ",", 1, {""}}, SplitCase{"empty text", "", ",", 0, {}},
        SplitCase{"one name", "taro,", ",", 1, {"taro"}},
        SplitCase{"trail byte equal to the delimiter", "\x83\x2C,b,", ",", 2, {"\x83\x2C", "b"}},
        SplitCase{"full-width comma stays inside",
                  "a\x81\x43"
                  "b,",
                  ",",
                  1,
                  {"a\x81\x43"
                   "b"}},
        SplitCase{
            "run of lead-byte values", "\x81\x81\x81\x2C,x,", ",", 2, {"\x81\x81\x81\x2C", "x"}},
        SplitCase{"even run before a comma", "\x81\x81,x,", ",", 2, {"\x81\x81", "x"}},
        SplitCase{"Japanese names",
                  "\x91\xBE\x98\x59,\x89\xD4\x8E\x71,",
                  ",",
                  2,
                  {"\x91\xBE\x98\x59", "\x89\xD4\x8E\x71"}},
        SplitCase{"several delimiter bytes", "a;b,c", ",;", 2, {"a", "b", "c"}},
        SplitCase{"text after a run-on message", "a,b,SEND x", ",", 2, {"a", "b", "SEND x"}}));

TEST(CountDelimiter, CountsOnlySingleByteDelimiterPositions)
{
    EXPECT_EQ(CountDelimiter("a,b,,", ","), 3);
    EXPECT_EQ(CountDelimiter("\x83\x2C\x83\x2C", ","), 0);
    EXPECT_EQ(CountDelimiter("\x83", ","), 0);
    EXPECT_EQ(CountDelimiter("", ","), 0);
}

} // namespace
