/*
 * Checks that validate rewrites pasted text in place to a single line, moves the caret to match
 * and accepts the result. A table supplies the text and caret before and after, and one test runs
 * it.
 */
#include "OneLineValidator.h"
#include "Printers.h"

#include <gtest/gtest.h>

namespace {

struct OneLineCase {
    const char* what;
    QString typed;
    int caret;
    QString kept;
    // CR LF shrinks to one space, so a caret behind it moves back by one: in "a\r\nb", 4 becomes
    // 3, while a caret at 1, before the break, stays.
    int keptCaret;
};

void PrintTo(const OneLineCase& c, std::ostream* out)
{
    *out << c.what;
}

class OneLineValidatorTest : public ::testing::TestWithParam<OneLineCase> {};

TEST_P(OneLineValidatorTest, LineBreaksAndTabsBecomeSpacesAndTheCaretKeepsItsPlace)
{
    const OneLineCase& c = GetParam();
    const OneLineValidator validator;
    // validate takes both by reference and changes them, so the test hands it copies of the
    // constant case.
    QString text = c.typed;
    int caret = c.caret;
    EXPECT_EQ(validator.validate(text, caret), QValidator::Acceptable);
    EXPECT_EQ(text, c.kept);
    EXPECT_EQ(caret, c.keptCaret);
}

INSTANTIATE_TEST_SUITE_P(
    Pastes, OneLineValidatorTest,
    ::testing::Values(OneLineCase{"a line as it is", QStringLiteral("こんにちは"), 2,
                                  QStringLiteral("こんにちは"), 2},
                      OneLineCase{"LF and tab", QStringLiteral("1行目\n2行目\tend"), 11,
                                  QStringLiteral("1行目 2行目 end"), 11},
                      OneLineCase{"CR LF is one space", QStringLiteral("a\r\nb"), 4,
                                  QStringLiteral("a b"), 3},
                      OneLineCase{"CR, CR LF, LF in a row", QStringLiteral("x\r\r\n\ny"), 6,
                                  QStringLiteral("x   y"), 5},
                      OneLineCase{"a caret before the break stays", QStringLiteral("a\r\nb"), 1,
                                  QStringLiteral("a b"), 1},
                      OneLineCase{"a lone CR at the end", QStringLiteral("end\r"), 4,
                                  QStringLiteral("end "), 4}));

} // namespace
