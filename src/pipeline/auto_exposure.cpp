/*
 * Measures the brightness of a frame and steers exposure time and gain until it lies near the
 * target. AeProcessFrame is the way in: it meters the frame, then, holding aeMutex, copies the
 * record's exposure fields into an AeState, runs one controller step on that copy and stores it
 * back; the feedback callback follows once the lock is free. The controller remembers operating
 * points (brightness, time, gain) in four slots: 0 and 1 serve the first search, 2 and 3 the
 * search by gain at a fixed time. In each pair the lower slot is the dark side. Proposed times
 * pass through the flicker rounding, so a time on the mains grid stays on it.
 */
#include "pipeline/auto_exposure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/log.h"

namespace orvalix {

namespace {

// Held as a signed 64-bit value so that ClampToU32 compares without turning a negative input into
// a large unsigned one.
constexpr int64_t kU32Max = std::numeric_limits<uint32_t>::max();

// A half-open rectangle: r and b are the first column and row not metered. Area divides the sums
// below, so it may be used only after ClipRect has returned true, which rules out zero.
struct Clip {
    int32_t l, t, r, b;
    int64_t Area() const { return int64_t(r - l) * int64_t(b - t); }
};

// Left/top up to 0, right/bottom down to the last column/row (which is thus never metered).
bool ClipRect(const RECT& rc, int32_t w, int32_t h, Clip& out) {
    // In an image 100 wide, a right edge of 100 becomes 99 and columns 0 to 98 are metered. An
    // image one column or one row in size is therefore refused, like an empty or inverted
    // rectangle.
    if (w < 1 || h < 1) return false;
    out = {std::max(rc.left, 0), std::max(rc.top, 0), std::min(rc.right, w - 1), std::min(rc.bottom, h - 1)};
    return out.l < out.r && out.t < out.b;
}

// Bytes of w x h items of nItemBytes plus nExtra, or 0 on overflow.
size_t FrameBytes(int32_t w, int32_t h, size_t nItemBytes, size_t nExtra) {
    // Callers have passed ClipRect first, so w and h are positive here. The limit is divided
    // rather than the product multiplied, so the test itself cannot overflow; callers treat the 0
    // as a refusal.
    const size_t n = size_t(w) * size_t(h);
    if (n > (std::numeric_limits<size_t>::max() - nExtra) / nItemBytes) return 0;
    return n * nItemBytes + nExtra;
}

// The trailer starts straight after the pixels, at an offset that need not be a multiple of 8,
// hence memcpy instead of reading through an int64_t pointer.
void ReadTrailerSums(const uint8_t* p, int64_t aSum[3]) {
    for (int i = 0; i < 3; ++i) std::memcpy(&aSum[i], p + 8 * i, 8);
}

// A double to int64, truncated, with NaN as 0 and out-of-range values at the nearest bound.
int64_t TruncToI64(double v) {
    // Only NaN differs from itself. The bounds of 9.2e18 lie just inside the int64 range (about
    // 9.223e18), so the final cast is reached only with values it can represent.
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Weights the three sums with the usual red, green and blue luma factors. They add up to 1, so
// three equal sums give that same sum back, apart from truncation.
int64_t Luma(const int64_t aSum[3]) {
    return TruncToI64(0.299 * static_cast<double>(aSum[0]) + 0.587 * static_cast<double>(aSum[1]) +
                      0.114 * static_cast<double>(aSum[2]));
}

int32_t Limit255(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255)); }

// Sum of the rectangle's samples; rectangle row y is buffer row h - 1 - y.
template <class T, class Read>
int64_t SumRect(const T* pFrame, int32_t h, size_t nRowItems, const Clip& c, Read read) {
    // nRowItems is the row stride in elements of T, not bytes: w for one sample a pixel, 2 * w for
    // the byte-addressed YUV formats. The read callback turns a pixel column into its sample.
    int64_t nSum = 0;
    for (int32_t y = c.t; y < c.b; ++y) {
        // The buffer is taken as bottom-up. With h = 480, rectangle row 0 reads buffer row 479;
        // the clipped bottom edge allows at most row 478, which reads buffer row 1.
        const T* pRow = pFrame + size_t(h - 1 - y) * nRowItems;
        int64_t nRow = 0;
        for (int32_t x = c.l; x < c.r; ++x) nRow += read(pRow, x);
        nSum += nRow;
    }
    return nSum;
}

uint32_t ClampToU32(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, kU32Max)); }
uint16_t ClampToU16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }
uint32_t TruncToU32(double v) { return ClampToU32(TruncToI64(v)); }

}  // namespace

// ---- metering ----------------------------------------------------------------------------------

int32_t GetAverageIntensityByte(int32_t w, int32_t h, const RECT& rc, uint32_t nSumBits, bool bHwSums,
                                const uint8_t* pFrame, size_t nFrameBytes) {
    // Returns 0 to 255, or -1 when the frame cannot be metered, which AeControllerStep takes as no
    // measurement. With bHwSums the pixels are not read: the trailer sums are divided by the
    // clipped area, so they give a mean only if they cover that same rectangle.
    Clip c;
    if (!pFrame || !ClipRect(rc, w, h, c)) return -1;
    const size_t nNeed = FrameBytes(w, h, 1, bHwSums ? kAeTrailerBytes : 0);
    if (nNeed == 0 || nFrameBytes < nNeed) return -1;
    int64_t nValue;
    if (bHwSums) {
        int64_t s[3];
        ReadTrailerSums(pFrame + size_t(w) * size_t(h), s);
        if (IsTraceLogEnabled()) LogMessage("GetAverageIntensityByte, %lld, %lld, %lld", (long long)s[0], (long long)s[1], (long long)s[2]);
        // Sums of samples deeper than 8 bits are brought to the 8-bit scale: 10 bits divide by 4.
        // The shift is capped at 62 to keep the divisor a positive int64.
        if (nSumBits > 8) {
            const int64_t nDiv = int64_t(1) << std::min<uint32_t>(nSumBits - 8, 62);
            for (auto& v : s) v /= nDiv;
        }
        nValue = Luma(s);
    } else {
        nValue = SumRect(pFrame, h, size_t(w), c, [](const uint8_t* p, int32_t x) { return p[x]; });
        if (IsTraceLogEnabled()) LogMessage("GetAverageIntensityByte = %u", static_cast<unsigned>(nValue));
    }
    return Limit255(nValue / c.Area());
}

int32_t GetAverageIntensityUshort(int32_t w, int32_t h, const RECT& rc, uint32_t nBits, bool bHwSums,
                                  const uint16_t* pFrame, size_t nFrameBytes) {
    // Unlike the byte version, the scaling to 8 bits happens after the mean and for both sources:
    // a 12-bit mean of 2048 is shifted by 4 and gives 128.
    Clip c;
    if (!pFrame || !ClipRect(rc, w, h, c)) return -1;
    const size_t nNeed = FrameBytes(w, h, 2, bHwSums ? kAeTrailerBytes : 0);
    if (nNeed == 0 || nFrameBytes < nNeed) return -1;
    int64_t nValue;
    if (bHwSums) {
        int64_t s[3];
        // The offset is in bytes, two for each sample, so the pointer must be cast before the
        // addition.
        ReadTrailerSums(reinterpret_cast<const uint8_t*>(pFrame) + size_t(w) * size_t(h) * 2, s);
        if (IsTraceLogEnabled()) LogMessage("GetAverageIntensityUshort, %lld, %lld, %lld", (long long)s[0], (long long)s[1], (long long)s[2]);
        nValue = Luma(s);
    } else {
        nValue = SumRect(pFrame, h, size_t(w), c, [](const uint16_t* p, int32_t x) { return p[x]; });
        if (IsTraceLogEnabled()) LogMessage("GetAverageIntensityUshort = %lld", (long long)nValue);
    }
    // Raised to 0 before the shift, so a negative trailer sum ends as 0 and not as -1, which would
    // mean that metering failed.
    int64_t nMean = std::max<int64_t>(nValue / c.Area(), 0);
    if (nBits > 8) nMean >>= std::min<uint32_t>(nBits - 8, 62);
    return Limit255(nMean);
}

int32_t GetAverageIntensityYuv(int32_t w, int32_t h, const RECT& rc, const uint8_t* pFrame,
                               const int32_t aLumaExpand[256], bool bHwSums, uint32_t nPixelFormat, uint32_t nSumBits,
                               size_t nFrameBytes) {
    // nSumBits matters only for the trailer sums. Metering from pixels sends each luma byte
    // through aLumaExpand, so the table decides the scale of the result.
    Clip c;
    if (!pFrame || !aLumaExpand || !ClipRect(rc, w, h, c)) return -1;
    if (nPixelFormat != PIXFMT_VUYY && nPixelFormat != PIXFMT_UYVY) return -1;
    const size_t nNeed = FrameBytes(w, h, 2, bHwSums ? kAeTrailerBytes : 0);
    if (nNeed == 0 || nFrameBytes < nNeed) return -1;
    int64_t nValue;
    if (bHwSums) {
        int64_t s[3];
        ReadTrailerSums(pFrame + size_t(w) * size_t(h) * 2, s);
        if (IsTraceLogEnabled()) LogMessage("GetAverageIntensityYuv, %lld, %lld, %lld", (long long)s[0], (long long)s[1], (long long)s[2]);
        if (nSumBits > 8) {
            const int64_t nDiv = int64_t(1) << std::min<uint32_t>(nSumBits - 8, 62);
            for (auto& v : s) v /= nDiv;
        }
        nValue = Luma(s);
    } else {
        if (nPixelFormat == PIXFMT_VUYY) {
            nValue = SumRect(pFrame, h, size_t(w) * 2, c, [aLumaExpand](const uint8_t* p, int32_t x) {
                // Two pixels share four bytes, with their luma in bytes 2 and 3: x = 4 reads byte
                // 10 and x = 5 reads byte 11.
                return aLumaExpand[p[size_t(x / 2) * 4 + 2 + (x & 1)]];
            });
        } else {
            // Here luma sits in the odd bytes: x = 4 reads byte 9 and x = 5 reads byte 11.
            nValue = SumRect(pFrame, h, size_t(w) * 2, c,
                             [aLumaExpand](const uint8_t* p, int32_t x) { return aLumaExpand[p[size_t(x) * 2 + 1]]; });
        }
        if (IsTraceLogEnabled()) LogMessage("GetAverageIntensityYuv = %llu", (unsigned long long)nValue);
    }
    return Limit255(nValue / c.Area());
}

int32_t GetAverageIntensityPlane(int32_t w, int32_t h, const RECT& rc, const uint8_t* pFrame, uint32_t nPixelFormat,
                                 uint32_t nBits, size_t nFrameBytes) {
    // This path has no trailer variant; the sum comes from the pixels, and nBits is used only for
    // the 16-bit words.
    Clip c;
    if (!pFrame || !ClipRect(rc, w, h, c)) return -1;
    const bool bWide = nPixelFormat == PIXFMT_GMCY12;
    if (!bWide && nPixelFormat != PIXFMT_GMCY8) return -1;
    const size_t nNeed = FrameBytes(w, h, bWide ? 2 : 1, 0);
    if (nNeed == 0 || nFrameBytes < nNeed) return -1;
    int64_t nSum;
    if (bWide) {
        nSum = SumRect(reinterpret_cast<const uint16_t*>(pFrame), h, size_t(w), c,
                       [](const uint16_t* p, int32_t x) { return p[x]; });
    } else {
        nSum = SumRect(pFrame, h, size_t(w), c, [](const uint8_t* p, int32_t x) { return p[x]; });
    }
    // The mean is scaled by one and a half, multiplying before dividing to lose less to
    // truncation: a sum of 1000 over 10 pixels gives 150. For 12-bit words a mean of 2000 becomes
    // 3000, then 187 after the shift by 4. An 8-bit mean of 170 already reaches the limit of 255.
    int64_t nValue = (3 * nSum / 2) / c.Area();
    // 12-bit samples in 16-bit words: scaled to the 8-bit brightness scale like the raw path.
    if (bWide && nBits > 8) nValue >>= std::min<uint32_t>(nBits - 8, 62);
    return Limit255(nValue);
}

// ---- light-flicker rounding ---------------------------------------------------------------------

uint32_t RoundToFlickerPeriod(const FlickerConfig& cfg, uint32_t t) {
    // Rounds an exposure time in microseconds to the nearest whole number of lamp flicker periods,
    // which are half a mains cycle long: 10000 at 50 Hz, 8333 1/3 at 60 Hz. A time comes back
    // unchanged when one of the gates is closed.
    if (!cfg.bPipeline || !cfg.bHzCapable) return t;
    // While auto exposure is on, the grid applies only if bFlickerAlways is set; with auto
    // exposure off, it applies without that flag.
    if (!cfg.bFlickerAlways && cfg.bAutoExpo) return t;
    const uint64_t nMax = cfg.nSensorMaxExpoTime;
    if (cfg.nHz == HZ_60) {
        // A sensor that cannot expose for one full period has no grid point to go to, so its time
        // is left alone.
        if (nMax < 8333) return t;
        // Counting in thirds of a microsecond keeps the 60 Hz period whole at 25000. For t = 13000
        // this gives 39000, so q = 1 with 14000 left over; that rounds up to q = 2 and a time of
        // 16666. The 64-bit product cannot overflow.
        const uint64_t t3 = uint64_t(t) * 3;
        uint64_t q = t3 / 25000;
        const uint64_t r = t3 % 25000;
        if (r > 12499) {
            ++q;
        } else if (q == 0) {
            // Less than half a period would round to zero exposure, so one period is the floor: t
            // = 3000 gives 8333.
            return 8333;
        }
        const uint64_t v = q * 25000 / 3;
        // Rounding up may pass the sensor maximum; one period is then taken off. With a maximum of
        // 16000, t = 13000 rounds to 16666 and falls back to 8333. One step is enough when t
        // itself is within the maximum.
        return static_cast<uint32_t>(v > nMax ? (q * 25000 - 25000) / 3 : v);
    }
    if (cfg.nHz == HZ_50) {
        if (nMax < 10000) return t;
        // Same scheme with whole numbers: 24999 gives 20000, while 25000 gives 30000.
        uint64_t q = t / 10000;
        const uint64_t r = t % 10000;
        if (r > 4999) {
            ++q;
        } else if (q == 0) {
            return 10000;
        }
        const uint64_t v = q * 10000;
        return static_cast<uint32_t>(v > nMax ? v - 10000 : v);
    }
    return t;
}

bool IsAntiFlickerActive(const FlickerConfig& cfg) {
    // Repeats the gates of RoundToFlickerPeriod apart from the sensor maximum, so a new gate in
    // one belongs in the other too.
    return cfg.bPipeline && cfg.bHzCapable && (cfg.bFlickerAlways || !cfg.bAutoExpo) &&
           (cfg.nHz == HZ_60 || cfg.nHz == HZ_50);
}

template <class TSample>
FlickerConfig FlickerConfigOf(const ImagePipeline<TSample>* p) {
    FlickerConfig cfg;
    if (!p) {
        // A null record yields a closed gate, so rounding returns the time as it came and
        // IsAntiFlickerActive reports false.
        cfg.bPipeline = false;
        return cfg;
    }
    cfg.bHzCapable = p->bHzCapable != 0;
    // This flag is process-wide and not part of the record, so changing it affects the pipelines
    // of all cameras.
    cfg.bFlickerAlways = (g_nPrivateFlag.load(std::memory_order_relaxed) & PRIVATEFLAG_FLICKER_ALWAYS) != 0;
    cfg.bAutoExpo = ParamLoad(p->params.bAutoExpo) != 0;
    cfg.nHz = ParamLoad(p->params.nHz);
    cfg.nSensorMaxExpoTime = p->sensorMaxExpoTime;
    return cfg;
}

template <class TSample>
uint32_t RoundToFlickerPeriod(const ImagePipeline<TSample>* p, uint32_t t) {
    return RoundToFlickerPeriod(FlickerConfigOf(p), t);
}

template <class TSample>
bool IsAntiFlickerActive(const ImagePipeline<TSample>* p) {
    return IsAntiFlickerActive(FlickerConfigOf(p));
}

// ---- controller -------------------------------------------------------------------------------

namespace {

// The bounds and switches of one controller step, derived from the AeState by LimitsOf. The times
// are already rounded to the flicker grid; the gains are taken as they are.
struct Limits {
    uint32_t Tlo, Thi;
    uint16_t Glo, Ghi;
    bool F;
    // One grid period, obtained by rounding a time of 1: 10000 at 50 Hz, 8333 at 60 Hz, and 1 when
    // rounding is off.
    uint32_t P;
    int32_t A;
    bool ga;
};

// The clamp turns a negative proposal into 0, which the grid, when active, then raises to one full
// period.
uint32_t Round(const AeState& s, int64_t t) { return RoundToFlickerPeriod(s.flicker, ClampToU32(t)); }

Limits LimitsOf(const AeState& s) {
    return {Round(s, s.aeMinExpoTime), Round(s, s.aeMaxExpoTime), s.aeMinGain,           s.aeMaxGain,
            IsAntiFlickerActive(s.flicker), RoundToFlickerPeriod(s.flicker, 1), s.nTarget, s.bGainAllowed};
}

// Adjacent points of the 60 Hz grid (q x 25000 / 3, truncated) lie 8333 or 8334 apart; both count
// as one period, or brackets of 8334 would never hand over to the gain.
bool OnePeriodApart(int64_t d, uint32_t P) { return d >= int64_t(P) - 1 && d <= int64_t(P) + 1; }

// Brightness difference of a bracket; never 0 inside a bracket, guarded all the same.
int64_t BriSpan(int32_t b1, int32_t b0) {
    const int64_t d = int64_t(b1) - b0;
    return d == 0 ? 1 : d;
}

// Stores the current time and gain together with the brightness they produced. The gain slot keeps
// its old content when gain may not be used, so readers check that permission first.
void SetRef(AeState& s, const Limits& L, int i, int32_t B) {
    s.aeRefBri[i] = B;
    s.aeRefExpTime[i] = s.nExpoTime;
    if (L.ga) s.aeRefGain[i] = s.nGain;
}

void CopyRef(AeState& s, int to, int from) {
    s.aeRefBri[to] = s.aeRefBri[from];
    s.aeRefExpTime[to] = s.aeRefExpTime[from];
    s.aeRefGain[to] = s.aeRefGain[from];
}

// True when reference i was taken with the settings in use now. A different brightness at the same
// point then comes from the scene, not from the controller.
bool IsOperatingPoint(const AeState& s, const Limits& L, int i) {
    return s.aeRefExpTime[i] == s.nExpoTime && (!L.ga || s.aeRefGain[i] == s.nGain);
}

bool GainAboveFloorBelowMaxTime(const AeState& s, const Limits& L) {
    return L.ga && s.nGain != L.Glo && s.nExpoTime < L.Thi;
}

// Moves the gain above its minimum into exposure time. The state the frame arrived in picks the
// arithmetic: integer with rounding in states 0 and 1, a double ratio in states 2 to 4.
void MoveGainIntoTime(AeState& s, const Limits& L, uint32_t nArrived) {
    // Keeps the product of time and gain, and so the brightness, about constant: time 10000 at
    // gain 200 with a minimum of 100 becomes 20000 at gain 100. The substitute of 1 avoids a
    // division by zero when the minimum gain is 0.
    const uint32_t nGlo = L.Glo ? L.Glo : 1;
    int64_t t;
    if (nArrived <= 1) {
        t = (int64_t(s.nGain) * s.nExpoTime + nGlo / 2) / nGlo;
    } else {
        t = TruncToI64(static_cast<double>(s.nExpoTime) * (static_cast<double>(s.nGain) / static_cast<double>(nGlo)));
    }
    s.nExpoTime = Round(s, t);
    s.nGain = L.Glo;
}

// Reset to state 1; false when the frame ends here (step 10).
bool ResetToState1(AeState& s, const Limits& L, int32_t B, uint32_t nArrived) {
    // A saturated reading does not show how far the scene is above the target, so the search
    // restarts from the darkest allowed settings instead of computing a step.
    if (B > kAeSaturated) {
        s.nExpoTime = L.Tlo;
        if (L.ga) s.nGain = L.Glo;
        s.aeStatus = 0;
        return false;
    }
    if (GainAboveFloorBelowMaxTime(s, L)) {
        MoveGainIntoTime(s, L, nArrived);
        s.aeStatus = 0;
        return false;
    }
    // The old references no longer fit the scene; the current point becomes the sole starting
    // reference, and the caller goes on with this frame.
    SetRef(s, L, 0, B);
    s.aeStatus = 1;
    return true;
}

// States 1 and 3: one reference (b), looking for the other side of the target.
void UpdateSingle(AeState& s, const Limits& L, int32_t B, int b, uint32_t nNext) {
    // The target now lies between the old reference and this point, so the old one moves to the
    // bright slot and this one takes the dark slot. With target 120, a reference of 150 at 20000
    // and now 100 at 12000, slot 0 holds 100 and slot 1 holds 150.
    if (B < L.A) {
        if (s.aeRefBri[b] > L.A && !IsOperatingPoint(s, L, b)) {
            CopyRef(s, b + 1, b);
            s.aeStatus = nNext;
            s.aeLastBri = B;
        }
        SetRef(s, L, b, B);
    } else if (s.aeRefBri[b] < L.A) {
        // Crossing the target without a change of settings means the scene got brighter. That
        // gives no second operating point, so only the brightness is refreshed and no bracket is
        // formed.
        if (IsOperatingPoint(s, L, b)) {
            s.aeRefBri[b] = B;
        } else {
            SetRef(s, L, b + 1, B);
            s.aeStatus = nNext;
            s.aeLastBri = B;
        }
    } else {
        // Still on the same side of the target: the newer point replaces the reference and the
        // search continues in this direction.
        SetRef(s, L, b, B);
    }
}

// States 2 and 4: a bracket (b, b + 1) around the target.
void UpdateBracket(AeState& s, const Limits& L, int32_t B, int b) {
    // The new point replaces the end on its own side of the target, which narrows the bracket
    // while keeping the target inside it.
    SetRef(s, L, B < L.A ? b : b + 1, B);
    s.aeLastBri = B;
    if (b == 0 && L.F && OnePeriodApart(int64_t(s.aeRefExpTime[1]) - s.aeRefExpTime[0], L.P) &&
        s.nExpoTime == s.aeRefExpTime[0]) {
        // One flicker period wide: the gain takes over at the lower time.
        s.aeRefBri[2] = B;
        // Slot 2 starts the gain search with the current brightness at the lower time. At 50 Hz a
        // bracket of 10000 and 20000 has no grid time in between, so the time stays at 10000 and
        // gain must fill the gap.
        s.aeRefExpTime[2] = s.aeRefExpTime[0];
        if (L.ga) s.aeRefGain[2] = L.Glo;
        s.aeStatus = 3;
    }
}

void TraceReferences(const AeState& s, int32_t B) {
    if (!IsDeviceLogEnabled()) return;
    const int st = static_cast<int>(s.aeStatus);
    LogMessage("ae, nBri = %d, aeStatus = %d, aeRefBri[0] = %d, aeRefBri[1] = %d, aeRefBri[2] = %d, aeRefBri[3] = %d", B,
               st, s.aeRefBri[0], s.aeRefBri[1], s.aeRefBri[2], s.aeRefBri[3]);
    LogMessage(
        "ae, nBri = %d, aeStatus = %d, aeRefExpTime[0] = %d, aeRefExpTime[1] = %d, aeRefExpTime[2] = %d, "
        "aeRefExpTime[3] = %d",
        B, st, static_cast<int>(s.aeRefExpTime[0]), static_cast<int>(s.aeRefExpTime[1]),
        static_cast<int>(s.aeRefExpTime[2]), static_cast<int>(s.aeRefExpTime[3]));
    LogMessage("ae, nBri = %d, aeStatus = %d, aeRefGain[0] = %d, aeRefGain[1] = %d, aeRefGain[2] = %d, aeRefGain[3] = %d",
               B, st, static_cast<int>(s.aeRefGain[0]), static_cast<int>(s.aeRefGain[1]),
               static_cast<int>(s.aeRefGain[2]), static_cast<int>(s.aeRefGain[3]));
}

void TraceConditionChanged(uint32_t nState, int32_t B) {
    if (IsDeviceLogEnabled()) LogMessage("ae, condition changed from %u: %d", nState, B);
}

// Steps 2 to 9; a return is a jump to step 10.
void RunSteps(AeState& s, int32_t B) {
    // The limits are computed once for the frame; later changes to the time, gain or state do not
    // affect them.
    const Limits L = LimitsOf(s);
    auto setGain = [&](int64_t g) {
        if (L.ga) s.nGain = ClampToU16(g);
    };

    // Saturation at rest.
    if (B > kAeSaturated && (s.aeStatus == 0 || (s.aeStatus == 1 && s.aeRefBri[0] > kAeSaturated))) {
        // This comes before the frame counter, so strong overexposure is answered on the frame
        // where it is seen and not on the third one.
        s.nExpoTime = L.Tlo;
        setGain(L.Glo);
        return;
    }
    // Keep the time on the flicker grid.
    if (L.F) {
        // Differences up to 9 are accepted, which leaves room for times slightly off the grid: at
        // 50 Hz 20009 is kept and 20010 moves to 20000. A real correction drops the references, as
        // they belong to other settings.
        const uint32_t r = Round(s, s.nExpoTime);
        if ((r > s.nExpoTime ? r - s.nExpoTime : s.nExpoTime - r) > 9) {
            s.nExpoTime = r;
            s.aeStatus = 0;
            return;
        }
    }
    // Range.
    const uint32_t nT = std::max(std::min(s.nExpoTime, L.Thi), L.Tlo);
    // After clamping, the brightness of this frame belongs to settings no longer in force, so the
    // frame ends without being evaluated.
    bool bClamped = nT != s.nExpoTime;
    s.nExpoTime = nT;
    if (L.ga) {
        const uint16_t nG = s.nGain < L.Glo ? L.Glo : (s.nGain > L.Ghi ? L.Ghi : s.nGain);
        bClamped = bClamped || nG != s.nGain;
        s.nGain = nG;
    }
    if (bClamped) {
        s.aeStatus = 0;
        return;
    }
    // Two frames after a change only count; every third is evaluated.
    B = std::max(B, 1);
    ++s.aeFrameCounter;
    if (s.aeFrameCounter % 3 != 0) return;
    if (std::abs(B - L.A) <= kAeTolerance) {
        s.aeStatus = 0;
        if (IsDeviceLogEnabled()) LogMessage("ae, stable now: %d", B);
        return;
    }

    TraceReferences(s, B);
    // Starting from the previous proposals matters: a state that sets only one of the two values
    // carries the other over, as state 4 does with the time.
    uint32_t Tn = s.nProposedExpoTime;
    uint32_t Gn = s.nProposedGain;
    // Kept because the steps below change aeStatus, while the choice of slots and arithmetic
    // depends on the state the frame came in with.
    const uint32_t nArrived = s.aeStatus;
    switch (nArrived) {
        case 0:
            if (GainAboveFloorBelowMaxTime(s, L)) {
                MoveGainIntoTime(s, L, nArrived);
                return;
            }
            SetRef(s, L, 0, B);
            s.aeStatus = 1;
            break;
        case 1:
        case 3:
            // References that contradict the new brightness are dropped before they can steer the
            // next step; a false return means the new settings are already in place.
            if (AeNeedsAdjust(s, B, L.ga)) {
                TraceConditionChanged(nArrived, B);
                if (!ResetToState1(s, L, B, nArrived)) return;
            }
            UpdateSingle(s, L, B, nArrived == 1 ? 0 : 2, nArrived + 1);
            break;
        case 2:
        case 4:
            if (AeNeedsAdjust(s, B, L.ga)) {
                TraceConditionChanged(nArrived, B);
                if (!ResetToState1(s, L, B, nArrived)) return;
            }
            UpdateBracket(s, L, B, nArrived == 2 ? 0 : 2);
            break;
        default:
            break;
    }
    // This works on the updated state: a frame that arrives in state 1 and completes a bracket is
    // interpolated as state 2 at once.
    if (nArrived <= 4) AeComputeExposure(s, Tn, Gn, L.ga);
    s.nProposedExpoTime = Tn;
    s.nProposedGain = Gn;

    // Apply the proposal.
    if (B < L.A) {
        // When too dark, time is lengthened first and gain is raised once time is at its maximum.
        // Under flicker control gain may also rise earlier, because time can move only in whole
        // periods.
        if (s.nExpoTime >= L.Thi) {
            setGain(Gn);
        } else if (Tn > L.Thi) {
            s.nExpoTime = L.Thi;
            setGain(L.Glo);
        } else {
            s.nExpoTime = Tn;
            if (L.F) setGain(Gn);
        }
    } else if (L.ga && s.nGain > L.Glo) {
        // When too bright, the order is reversed: gain goes down to its minimum before the time is
        // shortened.
        setGain(std::max<int64_t>(Gn, L.Glo));
    } else {
        s.nExpoTime = Tn;
    }
    s.nExpoTime = std::max(std::min(s.nExpoTime, L.Thi), L.Tlo);
    if (L.ga) {
        s.nGain = std::max(std::min(s.nGain, L.Ghi), L.Glo);
        // Without flicker control gain is used only once the time is at its maximum.
        if (!L.F && s.nExpoTime < L.Thi) s.nGain = L.Glo;
    }
}

}  // namespace

bool AeNeedsAdjust(const AeState& s, int32_t B, bool ga) {
    // Tolerated brightness noise in 8-bit steps; it is wider on the flicker grid.
    const int64_t k = IsAntiFlickerActive(s.flicker) ? 4 : 2;
    const int64_t A = s.nTarget;
    switch (s.aeStatus) {
        case 1:
        case 3: {
            const int64_t r = s.aeRefBri[s.aeStatus == 1 ? 0 : 2];
            // With one reference the settings were moved toward the target, so brightness should
            // have followed. For target 120, reference 150 and k = 2, a reading of 153 went the
            // wrong way and asks for a restart, while 152 is still accepted.
            return r > A ? B - r > k : r - B > k;
        }
        case 2:
        case 4: {
            const int b = s.aeStatus == 2 ? 0 : 2;
            const int64_t r0 = s.aeRefBri[b], r1 = s.aeRefBri[b + 1];
            // The bracket must still enclose the target, and the line after requires the new
            // reading to lie between its two ends, both within k.
            if (A - r1 > k || r0 - A > k) return true;
            if (r0 - B > k || B - r1 > k) return true;
            if (b == 0) {
                // The bright end must not have the shorter time or, where the gains differ, the
                // lower gain; otherwise the interpolation would run backwards.
                if (!ga || s.aeRefGain[0] == s.aeRefGain[1]) {
                    if (s.aeRefExpTime[1] < s.aeRefExpTime[0]) return true;
                } else if (s.aeRefGain[1] < s.aeRefGain[0]) {
                    return true;
                }
            }
            const int64_t d = std::abs(int64_t(B) - s.aeLastBri);
            if (d > 0) {
                const int64_t nDen = std::abs(int64_t(B) - A);
                // Restarts when the last move covered less than a tenth of the distance still
                // left. With target 120, going from 100 to 101 gives 1/19 and restarts; going from
                // 100 to 103 gives 3/17 and continues.
                return nDen != 0 && static_cast<double>(d) / static_cast<double>(nDen) < 0.1;
            }
            if (B > kAeSaturated) return true;
            const uint64_t g0 = s.aeRefGain[b], g1 = s.aeRefGain[b + 1];
            if (b == 0 && s.aeRefExpTime[0] < s.aeRefExpTime[1]) {
                // Reached only when brightness did not change at all. A bracket wider than five to
                // one is then judged too coarse: 5000 to 26000 restarts, 5000 to 25000 does not.
                return uint64_t(s.aeRefExpTime[1]) > 5 * uint64_t(s.aeRefExpTime[0]);
            }
            return ga && g1 > g0 && g1 > 5 * g0;
        }
        default:
            return false;
    }
}

void AeComputeExposure(const AeState& s, uint32_t& nTn, uint32_t& nGn, bool ga) {
    const Limits L = LimitsOf(s);
    const int64_t A = s.nTarget;
    int64_t Tn = nTn;
    switch (s.aeStatus) {
        case 1: {
            // The step assumes that brightness is proportional to exposure: target 120 over
            // reference 60 doubles it. The factor is held between 0.1 and 10, and a reference of 0
            // takes the full 10.
            const double x = s.aeRefBri[0] > 0 ? std::clamp(static_cast<double>(A) / s.aeRefBri[0], 0.1, 10.0) : 10.0;
            const uint32_t T0 = s.aeRefExpTime[0];
            // Gain is used to brighten only once time is at its maximum, and to darken as long as
            // it is above its minimum; otherwise the time moves.
            const bool bGainSide = x > 1 ? T0 == L.Thi : (ga && s.aeRefGain[0] != L.Glo);
            if (bGainSide) {
                Tn = T0;
                if (ga) nGn = TruncToU32(x * s.aeRefGain[0]);
            } else {
                Tn = Round(s, TruncToI64(x * T0));
                // A small step can round back to where it started: at 50 Hz, 20000 times 1.2 is
                // 24000 and rounds to 20000. The search would stall there, so it is pushed one
                // period in the wanted direction.
                if (L.F && Tn == T0) Tn = x > 1 ? Tn + L.P : Tn - L.P;
                if (ga) nGn = L.Glo;
            }
            break;
        }
        case 2: {
            const int64_t T0 = s.aeRefExpTime[0], T1 = s.aeRefExpTime[1];
            const int64_t B0 = s.aeRefBri[0], B1 = s.aeRefBri[1];
            const int64_t G0 = s.aeRefGain[0], G1 = s.aeRefGain[1];
            // If the dark end already has the maximum time, the bracket differs in gain and not in
            // time, so the gain is interpolated.
            if (T0 == L.Thi) {
                Tn = T0;
                if (ga) nGn = ClampToU32(B1 <= kAeSaturated ? G1 + (A - B1) * (G1 - G0) / BriSpan(B1, B0) : (G1 + G0) / 2);
            } else {
                // Linear interpolation from the bright end: 80 at 10000 and 160 at 20000 with
                // target 120 give 15000. A saturated bright end has no usable slope, so a quarter
                // of the way up from the dark end is taken instead, here 12500.
                Tn = B1 <= kAeSaturated ? T1 + (A - B1) * (T1 - T0) / BriSpan(B1, B0) : T0 + (T1 - T0) / 4;
                Tn = Round(s, Tn);
                if (L.F) {
                    // In a bracket wider than one period, a proposal equal to an end would teach
                    // nothing new, so it moves one period inward. In a narrow one the lower time
                    // is chosen, which lets UpdateBracket hand over to gain.
                    if (T1 - T0 > int64_t(L.P) + 1) {
                        if (Tn == T0) {
                            Tn = T0 + L.P;
                        } else if (Tn == T1) {
                            Tn = T1 - L.P;
                        }
                    } else {
                        Tn = T0;
                    }
                }
                if (ga) nGn = L.Glo;
            }
            break;
        }
        case 3: {
            // The time stays fixed and gain alone scales toward the target: reference 60 at gain
            // 100 with target 120 proposes 200, with growth limited to tenfold.
            Tn = s.aeRefExpTime[2];
            if (ga) {
                const double x = s.aeRefBri[2] > 0 ? std::min(10.0, static_cast<double>(A) / s.aeRefBri[2]) : 10.0;
                nGn = TruncToU32(x * s.aeRefGain[2]);
            }
            break;
        }
        case 4: {
            const int64_t B2 = s.aeRefBri[2], B3 = s.aeRefBri[3];
            const int64_t G2 = s.aeRefGain[2], G3 = s.aeRefGain[3];
            // Interpolates gain between slots 2 and 3: 90 at gain 100 and 150 at gain 200 with
            // target 120 give 150. If the bright end is saturated, the midpoint is used.
            if (ga) nGn = ClampToU32(B3 <= kAeSaturated ? G3 + (A - B3) * (G3 - G2) / BriSpan(B3, B2) : (G3 + G2) / 2);
            break;
        }
        default:
            return;
    }
    nTn = Round(s, Tn);
}

AeStepResult AeControllerStep(AeState& s, int32_t nBri) {
    // The starting state is needed below to tell a search that has just settled from one that was
    // already at rest. A negative brightness skips the steps but not the comparison with the last
    // reported settings, so a time or gain changed outside the controller is still reported.
    const uint32_t nStatusAtStart = s.aeStatus;
    if (nBri >= 0) RunSteps(s, nBri);
    AeStepResult r;
    if (s.nExpoTime != s.lastExpoTime || s.nGain != s.lastGain) {
        s.lastExpoTime = s.nExpoTime;
        s.lastGain = s.nGain;
        // Restarts the wait, so the new settings are not judged on the next two frames.
        s.aeFrameCounter = 0;
        r = {true, s.nExpoTime, s.nGain};
    } else if (s.aeStatus == 0 && nStatusAtStart != 0) {
        // Settled without a change: evaluate the very next frame.
        s.aeFrameCounter = 2;
    }
    return r;
}

// ---- record glue ------------------------------------------------------------------------------

template <class TSample>
AeState AeLoadState(const ImagePipeline<TSample>& rec) {
    // Gathers settings, limits and search state into a plain copy, so the controller works without
    // touching the record. AeProcessFrame holds aeMutex from here until AeStoreState has finished.
    AeState s;
    s.nTarget = ParamLoad(rec.params.nAeTarget);
    s.bGainAllowed = (ParamLoad(rec.params.nOrientFlags) & ORIENT_AE_NO_GAIN) == 0;
    s.flicker = FlickerConfigOf(&rec);
    s.aeMinExpoTime = rec.aeMinExpoTime;
    s.aeMaxExpoTime = rec.aeMaxExpoTime;
    s.aeMinGain = rec.aeMinGain;
    s.aeMaxGain = rec.aeMaxGain;
    s.nExpoTime = static_cast<uint32_t>(ParamLoad(rec.params.nExpoTime));
    s.nGain = ParamLoad(rec.params.nAeGain);
    s.lastExpoTime = rec.lastExpoTime;
    s.lastGain = rec.lastGain;
    s.aeFrameCounter = rec.aeFrameCounter;
    s.aeStatus = rec.aeStatus;
    std::copy(std::begin(rec.aeRefBri), std::end(rec.aeRefBri), s.aeRefBri);
    std::copy(std::begin(rec.aeRefExpTime), std::end(rec.aeRefExpTime), s.aeRefExpTime);
    std::copy(std::begin(rec.aeRefGain), std::end(rec.aeRefGain), s.aeRefGain);
    s.aeLastBri = rec.aeLastBri;
    s.nProposedExpoTime = rec.aeProposedExpoTime;
    s.nProposedGain = rec.aeProposedGain;
    return s;
}

template <class TSample>
void AeStoreState(ImagePipeline<TSample>& rec, const AeState& s) {
    // Writes back only what a step can change; target, limits and flicker settings are inputs and
    // stay as they are in the record.
    ParamStore(rec.params.nExpoTime, static_cast<int32_t>(s.nExpoTime));
    ParamStore(rec.params.nAeGain, s.nGain);
    rec.lastExpoTime = s.lastExpoTime;
    rec.lastGain = s.lastGain;
    rec.aeFrameCounter = s.aeFrameCounter;
    rec.aeStatus = s.aeStatus;
    std::copy(std::begin(s.aeRefBri), std::end(s.aeRefBri), rec.aeRefBri);
    std::copy(std::begin(s.aeRefExpTime), std::end(s.aeRefExpTime), rec.aeRefExpTime);
    std::copy(std::begin(s.aeRefGain), std::end(s.aeRefGain), rec.aeRefGain);
    rec.aeLastBri = s.aeLastBri;
    rec.aeProposedExpoTime = s.nProposedExpoTime;
    rec.aeProposedGain = s.nProposedGain;
}

template <class TSample>
int32_t AeMeterFrame(ImagePipeline<TSample>& rec, const void* pData, size_t nFrameBytes, const RECT* pRegion) {
    if (!pData) return -1;
    const uint32_t nFormat = rec.nPixelFormat;
    // Relies on the numeric order of the formats: values up to PIXFMT_RAW16 are treated as raw.
    const bool bRaw = nFormat <= PIXFMT_RAW16;
    if (!bRaw && nFormat != PIXFMT_VUYY && nFormat != PIXFMT_UYVY && nFormat != PIXFMT_GMCY8 &&
        nFormat != PIXFMT_GMCY12) {
        return -1;
    }
    RECT rc;
    {
        // The four edges are copied under the shared lock so they belong together; the lock is
        // released before the slower pixel work.
        auto tables = rec.LockTablesShared();
        rc = rec.rcAePix;
    }
    int32_t w = bRaw ? rec.nWidth : rec.nOutWidth;
    int32_t h = bRaw ? rec.nHeight : rec.nOutHeight;
    if (pRegion) {
        const RECT& g = *pRegion;
        // The data covers only the region, so the metering rectangle must lie fully inside it and
        // is then shifted to its origin: left 300 in a region starting at 200 becomes 100.
        if (rc.left < g.left || rc.top < g.top || rc.right > g.right || rc.bottom > g.bottom) return -1;
        rc = {rc.left - g.left, rc.top - g.top, rc.right - g.left, rc.bottom - g.top};
        if (bRaw) {
            w = g.right - g.left;
            h = g.bottom - g.top;
        }
    }
    const bool bHw = rec.bCameraIsp != 0;
    const auto* pBytes = static_cast<const uint8_t*>(pData);
    if (bRaw) {
        // The sample type fixes at compile time which raw reader is used, so the cast to 16-bit
        // samples is compiled only for 16-bit pipelines.
        if constexpr (std::is_same_v<TSample, uint8_t>) {
            return GetAverageIntensityByte(w, h, rc, rec.nMaxBits, bHw, pBytes, nFrameBytes);
        } else {
            return GetAverageIntensityUshort(w, h, rc, rec.nBits, bHw, static_cast<const uint16_t*>(pData),
                                             nFrameBytes);
        }
    }
    if (nFormat == PIXFMT_VUYY || nFormat == PIXFMT_UYVY) {
        return GetAverageIntensityYuv(w, h, rc, pBytes, rec.aLumaExpand, bHw, nFormat, rec.nMaxBits, nFrameBytes);
    }
    return GetAverageIntensityPlane(w, h, rc, pBytes, nFormat, rec.nBits, nFrameBytes);
}

template <class TSample>
bool AeProcessFrame(ImagePipeline<TSample>& rec, const void* pData, size_t nFrameBytes, const RECT* pRegion) {
    if (!pData || ParamLoad(rec.params.bAutoExpo) == 0) return false;
    const uint32_t nFormat = rec.nPixelFormat;
    if (nFormat == PIXFMT_YUV411 || nFormat == PIXFMT_YUV444 || nFormat == PIXFMT_RGB888) return false;
    // Metering runs before aeMutex is taken, so reading the pixels does not hold up other users of
    // the controller state.
    const int32_t nBri = AeMeterFrame(rec, pData, nFrameBytes, pRegion);
    AeStepResult r;
    {
        std::lock_guard<std::recursive_mutex> ae(rec.aeMutex);
        AeState s = AeLoadState(rec);
        r = AeControllerStep(s, nBri);
        AeStoreState(rec, s);
    }
    if (!r.bChanged) return false;
    // Called with the copied result after aeMutex is released, so the callback does not run inside
    // the controller's lock. The return value is true for changed settings even when no callback
    // is set.
    if (auto cb = rec.pfnAeFeedback.Get()) cb.pfn(r.nExpoTime, r.nGain, cb.pCtx);
    return true;
}

// The template bodies live in this source file, so both sample types are instantiated here; a use
// with another type would fail to link.
template FlickerConfig FlickerConfigOf<uint8_t>(const ImagePipeline<uint8_t>*);
template FlickerConfig FlickerConfigOf<uint16_t>(const ImagePipeline<uint16_t>*);
template uint32_t RoundToFlickerPeriod<uint8_t>(const ImagePipeline<uint8_t>*, uint32_t);
template uint32_t RoundToFlickerPeriod<uint16_t>(const ImagePipeline<uint16_t>*, uint32_t);
template bool IsAntiFlickerActive<uint8_t>(const ImagePipeline<uint8_t>*);
template bool IsAntiFlickerActive<uint16_t>(const ImagePipeline<uint16_t>*);
template AeState AeLoadState<uint8_t>(const ImagePipeline<uint8_t>&);
template AeState AeLoadState<uint16_t>(const ImagePipeline<uint16_t>&);
template void AeStoreState<uint8_t>(ImagePipeline<uint8_t>&, const AeState&);
template void AeStoreState<uint16_t>(ImagePipeline<uint16_t>&, const AeState&);
template int32_t AeMeterFrame<uint8_t>(ImagePipeline<uint8_t>&, const void*, size_t, const RECT*);
template int32_t AeMeterFrame<uint16_t>(ImagePipeline<uint16_t>&, const void*, size_t, const RECT*);
template bool AeProcessFrame<uint8_t>(ImagePipeline<uint8_t>&, const void*, size_t, const RECT*);
template bool AeProcessFrame<uint16_t>(ImagePipeline<uint16_t>&, const void*, size_t, const RECT*);

}  // namespace orvalix
