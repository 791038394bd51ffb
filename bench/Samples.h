#pragma once

#include <vector>

// Figures over a benchmark's repeated runs.
namespace Samples {

// The middle value, or the mean of the two middle ones; 0 for no samples.
double Median(std::vector<double> samples);

} // namespace Samples
