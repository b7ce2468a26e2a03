// The kernel text, scrambled at compile time.
//
// Contract with the host (ocl_pipeline.h): arguments 0 input samples (1 byte at 8 bits, 2 above,
// rows of the frame rectangle's width), 1 the 84-byte OclFrameParams, 2 the table buffer, 3 the
// RGBA 8-bit GL image, 4 OclFrameStats. Build defines BIT_DEPTH, T_MAX, one BAYER_*, MONO for a
// mono camera and, where the device has them, CL_KHR_INT64_BASE_ATOMICS. Stages, in the CPU
// pipeline's order and with its arithmetic: white balance by site colour and the linear table on
// raw samples, the CPU's bilinear demosaic (or the mono copy), colour matrix contributions, tone
// table, histograms (colours and luminance at full depth), level tables, negative, mirror and flip;
// the 8-bit output is the sample shifted down, as the CPU's RGB24 image has it. White-balance sums
// come from the raw samples, before any table, reconstructed the same way.
#include "opencl/ocl_kernel.h"

#include <array>
#include <cstdint>

namespace orvalix::ocl {

namespace {

// Advances the caller's state by one step of a linear congruential generator and returns bits 16
// to 23 of the new state. The state goes by reference, so successive calls walk one fixed byte
// sequence. Scramble and KernelSource agree only because both start from the same seed and draw
// one byte per character in index order.
constexpr uint8_t KeyByte(uint32_t& state) {
    // Unsigned 32-bit arithmetic wraps modulo 2^32 by definition; overflow of a signed state would
    // not be allowed in a constant expression.
    state = state * 1103515245u + 12345u;
    // With a power-of-two modulus, bit k of the state repeats after at most 2^(k+1) steps, so the
    // lowest bit can do no more than alternate. Taking the byte from bit 16 upward avoids those
    // short cycles.
    return static_cast<uint8_t>(state >> 16);
}

// N is deduced from the literal and counts its terminating zero, so the result has N - 1 bytes:
// "ab" gives N = 3 and two bytes. Being consteval, it cannot be left to run time, so the program
// needs only the resulting array.
template <size_t N>
consteval std::array<uint8_t, N - 1> Scramble(const char (&text)[N]) {
    std::array<uint8_t, N - 1> out{};
    // Must equal the seed in KernelSource. If only one of the two changes, the restored text is no
    // longer OpenCL C and the program build on the host fails.
    uint32_t state = 0x5EED0C1u;
    // The bound i + 1 < N leaves out the terminating zero. XOR with the same key byte undoes
    // itself, which is why KernelSource needs no separate inverse: 0x41 ^ 0x5A = 0x1B, and 0x1B ^
    // 0x5A = 0x41.
    for (size_t i = 0; i + 1 < N; ++i) out[i] = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) ^ KeyByte(state));
    return out;
}

// Offsets in this text are shared with the host and must change together with it. LUT_* count
// samples and match the start units in LutSectionRange: at 12 bits N_ENTRIES is 4096, so the tone
// table starts at sample 20480 and the nine int tables at 36864. Colour sums carry 14 fraction
// bits, so 1638400 >> 14 gives 100 before clamping. In the statistics, words 0 to 5 hold the
// white-balance sums, two words a colour, and the histograms start at word 10. Macro names must
// match those BuildOptions defines.
constexpr auto kScrambled = Scramble(R"CLC(/* One work item per pixel of the frame rectangle: raw samples to one RGBA pixel of the GL image. */
#if BIT_DEPTH > 8
typedef ushort raw_t;
#define OUT_SHIFT (BIT_DEPTH - 8)
#else
typedef uchar raw_t;
#define OUT_SHIFT 0
#endif
#define N_ENTRIES (T_MAX + 1)
#define LUT_LINEAR (1 * N_ENTRIES)
#define LUT_WB (2 * N_ENTRIES)
#define LUT_TONE (5 * N_ENTRIES)
#define LUT_LEVELS (6 * N_ENTRIES)
#define LUT_COLOR (9 * N_ENTRIES)
#define STATS_HIST 10
#ifdef CL_KHR_INT64_BASE_ATOMICS
#pragma OPENCL EXTENSION cl_khr_int64_base_atomics : enable
#endif

/* Colour of the site at absolute frame position (x, y), 0 red, 1 green, 2 blue: entry
   (x & 1) * 2 + (y & 1) of the CPU pipeline's site table. */
#if defined(BAYER_GBRG)
__constant int k_sites[4] = {1, 2, 0, 1};
#elif defined(BAYER_RGGB)
__constant int k_sites[4] = {0, 1, 1, 2};
#elif defined(BAYER_BGGR)
__constant int k_sites[4] = {2, 1, 1, 0};
#else
__constant int k_sites[4] = {1, 0, 2, 1};
#endif
#define SITE(x, y) k_sites[(((x) & 1) << 1) | ((y) & 1)]

typedef struct {
    uint left, top, right, bottom;
    uint awb_left, awb_top, awb_right, awb_bottom;
    uint reserved0[5];
    uint linear_lut, negative, statistics, awb_sums, reserved1, level_range, mirror, flip;
} frame_params;

typedef struct {
    __global const raw_t* in;
    __global const raw_t* lut;
    int w, h, x0, y0, linear;
} frame_view;

/* The raw-domain stages of one sample inside the frame; tables == 0 reads it as it came. */
uint sample(const frame_view* f, int x, int y, int tables) {
    uint v = min((uint)f->in[y * f->w + x], (uint)T_MAX);
    if (tables) {
#ifndef MONO
        v = f->lut[LUT_WB + SITE(f->x0 + x, f->y0 + y) * N_ENTRIES + v];
#endif
        /* An application table may map beyond the sample range, which every later table is sized for. */
        if (f->linear) v = min((uint)f->lut[LUT_LINEAR + v], (uint)T_MAX);
    }
    return v;
}

#ifdef MONO
uint3 demosaic(const frame_view* f, int x, int y, int tables) {
    const uint v = sample(f, x, y, tables);
    return (uint3)(v, v, v);
}
#else
/* The CPU's bilinear: the two-pixel frame takes the means of the eight neighbours by colour, the
   interior the floor means of the bilinear rule (green averaged with its upper-left neighbour). */
uint3 demosaic(const frame_view* f, int x, int y, int tables) {
    uint c[3];
    const int site = SITE(f->x0 + x, f->y0 + y);
    const uint v = sample(f, x, y, tables);
    if (x < 2 || y < 2 || x > f->w - 3 || y > f->h - 3) {
        uint sum[3] = {0, 0, 0}, n[3] = {0, 0, 0};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= f->w || ny >= f->h) continue;
                const int k = SITE(f->x0 + nx, f->y0 + ny);
                if (k == site) continue;
                sum[k] += sample(f, nx, ny, tables);
                ++n[k];
            }
        for (int k = 0; k < 3; ++k) c[k] = k == site ? v : (n[k] ? min(sum[k] / n[k], (uint)T_MAX) : 0u);
    } else if (site == 1) {
        const int hsite = SITE(f->x0 + x + 1, f->y0 + y);
        c[1] = (v + sample(f, x - 1, y - 1, tables)) >> 1;
        c[hsite] = (sample(f, x - 1, y, tables) + sample(f, x + 1, y, tables)) >> 1;
        c[2 - hsite] = (sample(f, x, y - 1, tables) + sample(f, x, y + 1, tables)) >> 1;
    } else {
        c[site] = v;
        c[1] = (sample(f, x, y - 1, tables) + sample(f, x + 1, y, tables) + sample(f, x, y + 1, tables) +
                sample(f, x - 1, y, tables)) >> 2;
        c[2 - site] = (sample(f, x - 1, y - 1, tables) + sample(f, x + 1, y - 1, tables) +
                       sample(f, x - 1, y + 1, tables) + sample(f, x + 1, y + 1, tables)) >> 2;
    }
    return (uint3)(c[0], c[1], c[2]);
}
#endif

void add_sum(__global uint* s, uint v) {
#ifdef CL_KHR_INT64_BASE_ATOMICS
    atom_add((volatile __global ulong*)s, (ulong)v);
#else
    const uint old = atomic_add((volatile __global uint*)s, v);
    if (old + v < old) atomic_inc((volatile __global uint*)(s + 1));
#endif
}

__kernel void ocl_pipeline(__global const raw_t* input, __global const frame_params* p, __global const raw_t* lut,
                           __write_only image2d_t image, __global uint* stats) {
    const int x = (int)get_global_id(0), y = (int)get_global_id(1);
    frame_view f;
    f.in = input;
    f.lut = lut;
    f.w = (int)(p->right - p->left);
    f.h = (int)(p->bottom - p->top);
    f.x0 = (int)p->left;
    f.y0 = (int)p->top;
    f.linear = p->linear_lut != 0;
    if (x >= f.w || y >= f.h) return;

    if (p->awb_sums) {
        const uint ax = (uint)(f.x0 + x), ay = (uint)(f.y0 + y);
        if (ax >= p->awb_left && ax < p->awb_right && ay >= p->awb_top && ay < p->awb_bottom) {
            const uint3 m = demosaic(&f, x, y, 0);
            add_sum(stats + 0, m.x);
            add_sum(stats + 2, m.y);
            add_sum(stats + 4, m.z);
        }
    }

    const uint3 d = demosaic(&f, x, y, 1);
    uint c[3];
#ifdef MONO
    c[0] = c[1] = c[2] = min((uint)lut[LUT_TONE + d.x], (uint)T_MAX);
#else
    const uint in3[3] = {d.x, d.y, d.z};
    __global const int* color = (__global const int*)(lut + LUT_COLOR);
    for (int k = 0; k < 3; ++k) {
        const long s = (long)color[(3 * k + 0) * N_ENTRIES + in3[0]] + (long)color[(3 * k + 1) * N_ENTRIES + in3[1]] +
                       (long)color[(3 * k + 2) * N_ENTRIES + in3[2]];
        const uint m = (uint)clamp(s >> 14, (long)0, (long)T_MAX);
        c[k] = min((uint)lut[LUT_TONE + m], (uint)T_MAX);
    }
#endif

    /* Counts at full depth; the host folds them to the 256 bins of its histograms. */
    if (p->statistics) {
        const uint luma = (299u * c[0] + 587u * c[1] + 114u * c[2]) / 1000u;
        atomic_inc(stats + STATS_HIST + 0 * N_ENTRIES + c[0]);
        atomic_inc(stats + STATS_HIST + 1 * N_ENTRIES + c[1]);
        atomic_inc(stats + STATS_HIST + 2 * N_ENTRIES + c[2]);
        atomic_inc(stats + STATS_HIST + 3 * N_ENTRIES + luma);
    }

    if (p->level_range)
        for (int k = 0; k < 3; ++k) c[k] = lut[LUT_LEVELS + k * N_ENTRIES + c[k]];
    if (p->negative)
        for (int k = 0; k < 3; ++k) c[k] = T_MAX - min(c[k], (uint)T_MAX);

    /* Rows leave bottom-up, as the CPU pipeline's images and GL's texture origin have them; the
       8-bit value is the CPU's, the sample shifted down, written exactly. */
    const int ox = p->mirror ? f.w - 1 - x : x;
    const int oy = p->flip ? y : f.h - 1 - y;
    if (ox >= get_image_width(image) || oy >= get_image_height(image)) return;
    const float scale = 1.0f / 255.0f;
    write_imagef(image, (int2)(ox, oy),
                 (float4)((float)(c[0] >> OUT_SHIFT) * scale, (float)(c[1] >> OUT_SHIFT) * scale,
                          (float)(c[2] >> OUT_SHIFT) * scale, 1.0f));
}
)CLC");

}  // namespace

// Replays the key sequence over the stored bytes and returns a new string. No state outlives the
// call, so repeated or concurrent calls give the same text, and the caller decides how long its
// plain copy lives.
std::string KernelSource() {
    // Sized before the loop so that characters are written by index. The string keeps its own zero
    // after the last one, which Build relies on when it passes the text without a length.
    std::string text(kScrambled.size(), '\0');
    uint32_t state = 0x5EED0C1u;
    // Both operands are bytes, so the XOR stays within 0 to 255 and the cast only restores the
    // character type.
    for (size_t i = 0; i < kScrambled.size(); ++i) text[i] = static_cast<char>(kScrambled[i] ^ KeyByte(state));
    return text;
}

// Read from the array size without restoring the text; it equals KernelSource().size() and leaves
// out the terminating zero.
size_t KernelSourceLength() { return kScrambled.size(); }

}  // namespace orvalix::ocl
