// SPDX-License-Identifier: MIT
//
// The timing arithmetic every benchmark shares.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace NuvBench {

/// Wall-clock seconds that @p run takes.
template<typename F> double seconds(F &&run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The upper median of @p v (0 for no values): robust against the odd slow
/// round a shared machine gives.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

} // namespace NuvBench
