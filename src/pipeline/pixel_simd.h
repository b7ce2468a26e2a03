// Instruction level of the per-pixel stages (vignetting, colour matrix, histogram) and the
// eight-pixel loads and stores their vector forms share. Every vector form gives the bytes of the
// stage's plain form: the same integer operations, or the same double operations in the same order.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace orvalix {

enum class PixelSimd : uint8_t { Scalar, Avx2 };

// The best level this processor runs, or the level a test forced (ForcePixelSimd).
PixelSimd PixelSimdLevel();

// Forces the level of every later call (a test runs each level it needs); Scalar..Avx2, or
// clears the force with bOn false. A level the processor lacks is not forced.
void ForcePixelSimd(bool bOn, PixelSimd eLevel = PixelSimd::Scalar);

// Pixels of a row in whole groups of eight (the vector forms' share; the plain code does the rest).
inline size_t WholeGroups(size_t nWidth) { return nWidth & ~size_t(7); }

namespace simd {

// Eight pixels of nStep samples of T occupy nStep x sizeof(T) x 8 bytes: 24 to 64, read and
// written as 16-byte chunks (the last chunk of 24 bytes is 8 bytes). Sample c of the four pixels
// of half h of a group sits in 32-bit lanes; the lane masks give, per chunk, the byte shuffle that
// moves the chunk's bytes of those samples to their lanes (0x80 clears a byte).
struct GroupMasks {
    uint8_t lane[3][2][4][16];   // [c][h][chunk][byte of the lane vector]
    uint8_t pixel[3][2][4][16];  // [c][h][chunk][byte of the chunk]: the inverse
    uint8_t keep[4][16];         // bytes of the chunk no sample 0..2 takes (0xFF)
};

template <class T, unsigned nStep>
constexpr GroupMasks MakeGroupMasks() {
    GroupMasks m{};
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned h = 0; h < 2; ++h)
            for (unsigned v = 0; v < 4; ++v)
                for (unsigned b = 0; b < 16; ++b) m.lane[c][h][v][b] = m.pixel[c][h][v][b] = 0x80;
    for (unsigned v = 0; v < 4; ++v)
        for (unsigned b = 0; b < 16; ++b) m.keep[v][b] = 0xFF;
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned i = 0; i < sizeof(T); ++i) {
                const unsigned src = (k * nStep + c) * sizeof(T) + i, h = k / 4, lane = (k % 4) * 4 + i;
                m.lane[c][h][src / 16][lane] = uint8_t(src % 16);
                m.pixel[c][h][src / 16][src % 16] = uint8_t(lane);
                m.keep[src / 16][src % 16] = 0;
            }
    return m;
}

template <class T, unsigned nStep>
struct Layout {
    static constexpr unsigned kBytes = 8 * nStep * sizeof(T);
    static constexpr unsigned kChunks = (kBytes + 15) / 16;
    static constexpr GroupMasks kMasks = MakeGroupMasks<T, nStep>();
    // Bit 8c + 4h + v: chunk v holds samples c of half h (a constant, so the unrolled loops keep
    // only the shuffles that move bytes).
    static constexpr uint32_t TouchBits() {
        uint32_t n = 0;
        for (unsigned c = 0; c < 3; ++c)
            for (unsigned h = 0; h < 2; ++h)
                for (unsigned v = 0; v < 4; ++v)
                    for (unsigned b = 0; b < 16; ++b)
                        if (kMasks.lane[c][h][v][b] != 0x80) n |= 1u << (8 * c + 4 * h + v);
        return n;
    }
    static constexpr uint32_t kTouch = TouchBits();
    static constexpr bool Touches(unsigned c, unsigned h, unsigned v) { return (kTouch >> (8 * c + 4 * h + v)) & 1; }
};

template <class T, unsigned nStep>
__attribute__((target("avx2"))) inline __m128i LoadChunk(const T* p, unsigned v) {
    const uint8_t* q = reinterpret_cast<const uint8_t*>(p) + 16 * v;
    if (16 * v + 16 > Layout<T, nStep>::kBytes) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

template <class T, unsigned nStep>
__attribute__((target("avx2"))) inline void StoreChunk(T* p, unsigned v, __m128i x) {
    uint8_t* q = reinterpret_cast<uint8_t*>(p) + 16 * v;
    if (16 * v + 16 > Layout<T, nStep>::kBytes)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q), x);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), x);
}

// Samples 0, 1, 2 of the eight pixels at p as 32-bit lanes; reads exactly the group's bytes.
template <class T, unsigned nStep>
__attribute__((target("avx2"))) inline void LoadPixels(const T* p, __m256i v[3]) {
    using L = Layout<T, nStep>;
    __m128i aChunk[L::kChunks];
#pragma GCC unroll 4
    for (unsigned k = 0; k < L::kChunks; ++k) aChunk[k] = LoadChunk<T, nStep>(p, k);
#pragma GCC unroll 3
    for (unsigned c = 0; c < 3; ++c) {
        __m128i aHalf[2];
#pragma GCC unroll 2
        for (unsigned h = 0; h < 2; ++h) {
            aHalf[h] = _mm_setzero_si128();
#pragma GCC unroll 4
            for (unsigned k = 0; k < L::kChunks; ++k)
                if (L::Touches(c, h, k))
                    aHalf[h] = _mm_or_si128(
                        aHalf[h], _mm_shuffle_epi8(aChunk[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                                  L::kMasks.lane[c][h][k]))));
        }
        v[c] = _mm256_set_m128i(aHalf[1], aHalf[0]);
    }
}

// Writes samples 0..2 of the eight pixels at p from 32-bit lanes within T's range; further
// samples of a pixel keep their bytes.
template <class T, unsigned nStep>
__attribute__((target("avx2"))) inline void StorePixels(T* p, const __m256i v[3]) {
    using L = Layout<T, nStep>;
    __m128i aHalf[3][2];
#pragma GCC unroll 3
    for (unsigned c = 0; c < 3; ++c) {
        aHalf[c][0] = _mm256_castsi256_si128(v[c]);
        aHalf[c][1] = _mm256_extracti128_si256(v[c], 1);
    }
#pragma GCC unroll 4
    for (unsigned k = 0; k < L::kChunks; ++k) {
        __m128i x = _mm_setzero_si128();
        if constexpr (nStep > 3)
            x = _mm_and_si128(LoadChunk<T, nStep>(p, k),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(L::kMasks.keep[k])));
#pragma GCC unroll 3
        for (unsigned c = 0; c < 3; ++c)
#pragma GCC unroll 2
            for (unsigned h = 0; h < 2; ++h)
                if (L::Touches(c, h, k))
                    x = _mm_or_si128(x, _mm_shuffle_epi8(aHalf[c][h], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                                          L::kMasks.pixel[c][h][k]))));
        StoreChunk<T, nStep>(p, k, x);
    }
}

}  // namespace simd

}  // namespace orvalix
