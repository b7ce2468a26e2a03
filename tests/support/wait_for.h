// A bounded wait for a condition that another thread makes true: the bound only keeps a broken
// stream from hanging the run; it is not a timing assertion.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvalix::test {

inline bool WaitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace orvalix::test
