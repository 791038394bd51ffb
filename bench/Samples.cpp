/*
 * Sorts its own copy of the samples, so the caller's vector keeps its run order.
 */
#include "Samples.h"

#include <algorithm>

double Samples::Median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}
