// Reads typed values off the front of a fuzzer's input; past the end every read gives zero, so a
// target never has to check the length before taking a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace orvalix::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* pData, size_t nSize) : p_(pData), n_(nSize) {}

    template <class T>
    T Take() {
        T v{};
        const size_t k = sizeof(T) < n_ ? sizeof(T) : n_;
        if (k) std::memcpy(&v, p_, k);
        p_ += k;
        n_ -= k;
        return v;
    }
    // A value in [lo, hi].
    int32_t Range(int32_t lo, int32_t hi) {
        const uint32_t nSpan = static_cast<uint32_t>(hi - lo) + 1;
        return lo + static_cast<int32_t>(nSpan ? Take<uint32_t>() % nSpan : Take<uint32_t>());
    }
    bool Bool() { return Take<uint8_t>() & 1; }
    // Up to nMax of the remaining bytes.
    std::span<const uint8_t> Bytes(size_t nMax) {
        const size_t k = nMax < n_ ? nMax : n_;
        std::span<const uint8_t> s(p_, k);
        p_ += k;
        n_ -= k;
        return s;
    }
    std::span<const uint8_t> Rest() { return Bytes(n_); }
    size_t Remaining() const { return n_; }

private:
    const uint8_t* p_;
    size_t n_;
};

}  // namespace orvalix::fuzz
