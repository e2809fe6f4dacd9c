/*
 * Sorts its own copy and returns one of the values, never an interpolated one.
 */
#include "support/stats.h"

#include <algorithm>
#include <cmath>

namespace porttool::bench {

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  // 0.5 of 5 values: rank 3, index 2.
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace porttool::bench
