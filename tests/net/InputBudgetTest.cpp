/*
 * Checks how long a reader must wait after spending bytes from a budget that refills with time.
 * Each case replays its reads on one budget with given time points, so nothing sleeps.
 */
#include "InputBudget.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

struct Read {
    // Counted from the start of the case and never going back within it.
    int atMs;
    qint64 bytes;
    int waitMs; // what the budget asks of the reader afterwards
};

struct BudgetCase {
    const char* name;
    std::vector<Read> reads;
};

class InputBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

// 1,000 bytes a second, a burst of 500.
TEST_P(InputBudgetTest, ReadingWaitsOnlyOnceTheBurstIsSpent)
{
    const InputBudget::Clock::time_point start{};
    InputBudget budget({1000, 500}, start);
    for (const Read& read : GetParam().reads) {
        EXPECT_EQ(budget.spend(read.bytes, start + milliseconds(read.atMs)).count(), read.waitMs)
            << "read of " << read.bytes << " at " << read.atMs << " ms";
    }
}

// The wait lasts until one byte is available again. Spending 500 of 500 leaves 0, so 1 ms; at 1 ms
// one byte is back, and spending 100 leaves -99, so 100 ms. A read of 1500 leaves -1000, so 1001
// ms.
INSTANTIATE_TEST_SUITE_P(
    Reads, InputBudgetTest,
    ::testing::Values(BudgetCase{"WithinTheBurst", {{0, 200, 0}, {0, 200, 0}, {0, 99, 0}}},
                      BudgetCase{"OverdrawnWaitsForTheDebt", {{0, 500, 1}, {1, 100, 100}}},
                      BudgetCase{"ALargeReadWaitsLonger", {{0, 1500, 1001}}},
                      BudgetCase{"TimeRefillsAtTheRate", {{0, 499, 0}, {300, 300, 0}, {300, 1, 1}}},
                      BudgetCase{"RefillStopsAtTheBurst",
                                 {{0, 400, 0}, {10000, 499, 0}, {10000, 1, 1}}}),
    [](const ::testing::TestParamInfo<BudgetCase>& test) { return std::string(test.param.name); });

TEST(InputBudget, WithoutARateNothingWaits)
{
    InputBudget unlimited;
    EXPECT_EQ(unlimited.spend(1 << 30).count(), 0);
}

} // namespace
