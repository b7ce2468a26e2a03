// A callback function and its context, stored and read together so that a reader on another thread
// never pairs a new function with an old context.
#pragma once

#include <cstdint>
#include <mutex>

namespace orvalix {

template <class Fn>
class CallbackSlot {
public:
    struct Pair {
        Fn pfn = nullptr;
        void* pCtx = nullptr;
        uint32_t nMode = 0;  // only the histogram pair carries one
        explicit operator bool() const { return pfn != nullptr; }
    };

    void Set(Fn pfn, void* pCtx, uint32_t nMode = 0) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_pair = Pair{pfn, pCtx, nMode};
    }
    void Clear() { Set(nullptr, nullptr); }
    Pair Get() const {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_pair;
    }
    // Returns the pair and clears it in one step (one-push results are delivered once).
    Pair Take() {
        std::lock_guard<std::mutex> lock(m_mtx);
        Pair p = m_pair;
        m_pair = Pair{};
        return p;
    }

private:
    mutable std::mutex m_mtx;
    Pair m_pair;
};

}  // namespace orvalix
