// Splits a range of rows over a few threads: work(begin, end) runs once per band, bands are
// disjoint and cover [0, count). With threads <= 1 or under leastPerThread rows a thread it runs
// on the caller's thread.
#pragma once

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace morvex {

template <class Work>
void parallelBands(int count, int threads, Work work, int leastPerThread = 64)
{
    threads = std::max(1, std::min(threads, count / std::max(1, leastPerThread)));
    if (threads <= 1) {
        work(0, count);
        return;
    }
    std::vector<std::thread> pool;
    std::vector<std::exception_ptr> errors(threads);
    for (int t = 0; t < threads; ++t) {
        const int begin = static_cast<int>(static_cast<long long>(count) * t / threads);
        const int end = static_cast<int>(static_cast<long long>(count) * (t + 1) / threads);
        pool.emplace_back([&, t, begin, end] {
            try {
                work(begin, end);
            } catch (...) {
                errors[t] = std::current_exception();
            }
        });
    }
    for (auto &thread : pool)
        thread.join();
    for (auto &error : errors)
        if (error)
            std::rethrow_exception(error);
}

// Two on the machines this runs on; hardware_concurrency() may report 0.
inline int defaultThreads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 2 : static_cast<int>(std::min(n, 8u));
}

} // namespace morvex
