/*
 * Pins down how lists of names are cut at delimiters in Shift_JIS text, where the byte value of a
 * delimiter can also be the second half of a double-byte character. Tables of cases feed
 * parameterised tests: Split and CountDelimiter are compared with results written out by hand,
 * then splitFirst is compared with Split, so the second table means something only while the first
 * one passes. Names builds the long lists for the tests of the limit.
 */
#include "MipoLibrary.h"
#include "Printers.h"

#include <gtest/gtest.h>

#include <charconv>

namespace {

struct SplitCase {
    const char* what;
    QByteArray text;
    // A set of single bytes, each of which cuts on its own: ",;" cuts "a;b,c" in two places.
    QByteArray delimiters;
    // Counts delimiters, not elements: "taro,hanako" has a count of 1 and two elements.
    qsizetype count;
    // Empty pieces go to the end, and only as many as bring the list up to the count:
    // "taro,,hanako," has three commas and gives taro, hanako, "", while ",taro" has one comma and
    // gives just taro.
    QList<QByteArray> elements;
};

// gtest finds this overload through the namespace of SplitCase, so it has to stay beside the type;
// a failure then shows the case's words instead of a dump of its bytes.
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

// 0x95 0x5C is a kanji whose trail byte is the backslash; 0x81 0x43 is the full-width comma;
// 0x81 0x40 the full-width blank. A lead byte before a byte that cannot trail stands alone.
INSTANTIATE_TEST_SUITE_P(
    MemberLists, SplitTest,
    ::testing::Values(
        SplitCase{"names each followed by a comma", "taro,hanako,", ",", 2, {"taro", "hanako"}},
        SplitCase{"two adjacent commas", "taro,,hanako,", ",", 3, {"taro", "hanako", ""}},
        SplitCase{"no comma at the end", "taro,hanako", ",", 1, {"taro", "hanako"}},
        SplitCase{"leading comma", ",taro", ",", 1, {"taro"}},
        SplitCase{"lone comma", ",", ",", 1, {""}}, SplitCase{"empty text", "", ",", 0, {}},
        SplitCase{"one name", "taro,", ",", 1, {"taro"}},
        SplitCase{"trail byte equal to the delimiter", "\x95\x5C\\b\\", "\\", 2, {"\x95\x5C", "b"}},
        SplitCase{"full-width comma stays inside",
                  "a\x81\x43"
                  "b,",
                  ",",
                  1,
                  {"a\x81\x43"
                   "b"}},
        SplitCase{"run of lead-byte values", "\x81\x81\x81@@x@", "@", 2, {"\x81\x81\x81@", "x"}},
        SplitCase{"even run before a comma", "\x81\x81,x,", ",", 2, {"\x81\x81", "x"}},
        SplitCase{"Japanese names",
                  "\x91\xBE\x98\x59,\x89\xD4\x8E\x71,",
                  ",",
                  2,
                  {"\x91\xBE\x98\x59", "\x89\xD4\x8E\x71"}},
        SplitCase{"several delimiter bytes", "a;b,c", ",;", 2, {"a", "b", "c"}},
        SplitCase{"text after a run-on message", "a,b,SEND x", ",", 2, {"a", "b", "SEND x"}},
        SplitCase{"name ending in a lone lead byte", "eve\x81,bob,", ",", 2, {"eve\x81", "bob"}},
        SplitCase{"lead byte at the end", "a,\xE0", ",", 1, {"a", "\xE0"}}));

// splitFirst is Split cut short: the same first elements and the same count, whatever the
// list holds past the limit.
struct SplitFirstCase {
    const char* what;
    QByteArray text;
    // Limits the elements returned, never the count: "a,b,c,d," with 3 gives a, b, c and a count
    // of 4.
    qsizetype maxElements;
};

void PrintTo(const SplitFirstCase& c, std::ostream* out)
{
    *out << c.what;
}

class SplitFirstTest : public ::testing::TestWithParam<SplitFirstCase> {};

TEST_P(SplitFirstTest, GivesSplitsFirstElementsAndItsCount)
{
    const SplitFirstCase& c = GetParam();
    const QList<QByteArray> whole = Split(c.text, ",");
    // No list has this size, so a count that is never written fails below, even for the empty
    // text, whose count is 0.
    qsizetype count = -1;
    const QList<QByteArray> first = splitFirst(c.text, ",", c.maxElements, &count);
    EXPECT_EQ(count, whole.size());
    // QList::first(n) needs n within the list, hence the smaller of the two for texts with fewer
    // elements than the limit.
    EXPECT_EQ(first, whole.first(qMin(c.maxElements, whole.size())));
}

// "u0,u1,...": written in place, so that three million names cost no allocation each.
QByteArray Names(int count)
{
    QByteArray list;
    // Nine bytes hold the longest entry of three million, "u2999999,", so the appends never
    // outgrow the reserve.
    list.reserve(qsizetype(count) * 9);
    char name[16] = {'u'};
    for (int number = 0; number < count; ++number) {
        // The range stops one byte short of the buffer to leave room for the comma. Its 14 bytes
        // exceed the ten digits an int can have, so the error code needs no look.
        char* end = std::to_chars(name + 1, name + sizeof name - 1, number).ptr;
        *end++ = ',';
        // to_chars writes no terminating null, so the length is passed.
        list.append(name, end - name);
    }
    return list;
}

// The limits lie below, at and above the lengths of the lists. "a,,,b,c," becomes a, b, c and two
// empty elements, so a limit of 2 keeps a and b while the count is 5.
INSTANTIATE_TEST_SUITE_P(
    MemberLists, SplitFirstTest,
    ::testing::Values(SplitFirstCase{"fewer names than the limit", "taro,hanako,", 1000},
                      SplitFirstCase{"exactly the limit", "a,b,c,", 3},
                      SplitFirstCase{"one more than the limit", "a,b,c,d,", 3},
                      SplitFirstCase{"empty elements come last, past the limit", "a,,,b,c,", 2},
                      SplitFirstCase{"empty elements come last, within the limit", "a,,b,", 3},
                      SplitFirstCase{"a run left over past the limit", "a,b,SEND x", 2},
                      SplitFirstCase{"a run left over within the limit", "a,b,SEND x", 5},
                      SplitFirstCase{"commas only", ",,,", 2}, SplitFirstCase{"empty", "", 5},
                      SplitFirstCase{"limit zero", "a,b,", 0},
                      SplitFirstCase{"a comma as a trail byte", "\x83,\x83,x,", 1},
                      SplitFirstCase{"1,500 names, 1,000 kept", Names(1500), 1000}));

// A list far beyond any server's, as a hostile server sends it: the first thousand names
// and the count, without making the other three million.
TEST(SplitFirst, AListOfThreeMillionNamesKeepsTheFirstThousandAndCountsTheRest)
{
    const QByteArray list = Names(3000000);
    qsizetype count = 0;
    const QList<QByteArray> first = splitFirst(list, ",", 1000, &count);
    EXPECT_EQ(count, 3000000);
    ASSERT_EQ(first.size(), 1000);
    EXPECT_EQ(first.constFirst(), "u0");
    // Numbering starts at 0, which makes u999 the thousandth name.
    EXPECT_EQ(first.constLast(), "u999");
}

TEST(CountDelimiter, CountsOnlySingleByteDelimiterPositions)
{
    EXPECT_EQ(CountDelimiter("a,b,,", ","), 3);
    EXPECT_EQ(CountDelimiter("\x95\x5C\x95\x5C", "\\"), 0);
    // 0x2C lies below the trail bytes, which start at 0x40, so each 0x83 stands alone and both
    // commas count.
    EXPECT_EQ(CountDelimiter("\x83\x2C\x83\x2C", ","), 2);
    EXPECT_EQ(CountDelimiter("\x83", ","), 0);
    EXPECT_EQ(CountDelimiter("", ","), 0);
}

} // namespace
