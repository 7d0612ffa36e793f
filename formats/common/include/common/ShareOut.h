#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quenza::common {

/// Runs `work(next)` on `threads` threads, the caller's included; `next(i)` hands out the
/// indices below `count` one at a time and says false when none is left or a thread
/// failed. The first failure is thrown once every thread has stopped. A thread that
/// cannot be started leaves the work to those there are. Readers share their tiles or
/// chunks among the cores with it: each index fills its own part of the destination.
template <typename Work>
void shareOut(uint64_t count, unsigned threads, Work work)
{
    std::atomic<uint64_t> counter{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
    const auto next = [&](uint64_t& i) {
        i = counter++;
        return i < count && !failed;
    };
    const auto run = [&] {
        try {
            work(next);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(errorMutex);
            if (!error) {
                error = std::current_exception();
            }
            failed = true;
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break;
        }
    }
    run();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace quenza::common
