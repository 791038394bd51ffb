#pragma once

#include <cstdio>
#include <cstdlib>

// Ends the run when an invariant does not hold: libFuzzer reports a crash and keeps the
// input that led here.
inline void Require(bool holds, const char* invariant)
{
    if (holds)
        return;
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}
