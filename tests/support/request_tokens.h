// The simulated camera's request log as short tokens, so that family tests compare whole request
// sequences: S(reg=value) for sensor registers, B(reg=value) for board registers, W(ms) for waits,
// B?(reg) and S?(reg) for reads (hexadecimal registers and values).
#pragma once

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim_camera.h"
#include "usb/device_clock.h"

namespace orvalix::test::tokens {

using Tokens = std::vector<std::string>;

inline std::string Hex(uint32_t v) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%X", v);
    return sz;
}
inline std::string S(uint32_t r, uint32_t v) { return "S(" + Hex(r) + "=" + Hex(v) + ")"; }
inline std::string B(uint32_t r, uint32_t v) { return "B(" + Hex(r) + "=" + Hex(v) + ")"; }
inline std::string W(uint32_t ms) { return "W(" + std::to_string(ms) + ")"; }

inline Tokens operator+(Tokens a, const Tokens& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Waits go into the camera's log as annotations, so they keep their place among the requests.
class LoggingClock : public usb::DeviceClock {
public:
    uint32_t TickMs() override { return nNow; }
    void SleepMs(uint32_t nMs) override {
        nNow += nMs;
        if (pCam) pCam->WithState([nMs](sim::CameraState& s) { s.Annotate("wait", nMs, 0); });
    }
    std::atomic<uint32_t> nNow{5000};  // a grab thread reads it while the test's thread sleeps
    sim::SimCamera* pCam = nullptr;
};

inline Tokens TokensOf(const std::vector<sim::LogEntry>& log) {
    Tokens t;
    for (const sim::LogEntry& e : log) {
        switch (e.eOp) {
            case sim::Op::WriteSensorRegister: t.push_back(S(e.nReg, e.nValue)); break;
            case sim::Op::WriteRegister: t.push_back(B(e.nReg, e.nValue)); break;
            case sim::Op::ReadIspRegister: t.push_back("B?(" + Hex(e.nReg) + ")"); break;
            case sim::Op::ReadSensorRegister: t.push_back("S?(" + Hex(e.nReg) + ")"); break;
            case sim::Op::ReadInfoByte: t.push_back("Info"); break;
            case sim::Op::ResetHw: t.push_back("ResetHW"); break;
            case sim::Op::Sync: t.push_back("Sync"); break;
            case sim::Op::SystemInit: t.push_back("Init(" + std::to_string(e.nValue) + ")"); break;
            case sim::Op::Annotation:
                if (e.szNote == "wait") t.push_back(W(e.nReg));
                break;
            default: break;
        }
    }
    return t;
}

// A board register read is sent twice 1 ms apart and the second answer counts; expected sequences
// list one read.
inline Tokens WithoutRepeatedReads(const Tokens& t) {
    Tokens out;
    for (const std::string& s : t) {
        if (s.rfind("B?(", 0) == 0 && out.size() >= 2 && out.back() == W(1) && out[out.size() - 2] == s) {
            out.pop_back();
            continue;
        }
        out.push_back(s);
    }
    return out;
}

// The camera's log as tokens, then cleared.
inline Tokens Take(sim::SimCamera& cam) {
    Tokens t = WithoutRepeatedReads(TokensOf(cam.Log()));
    cam.ClearLog();
    return t;
}

// Index of the first occurrence of seq inside t at or after nFrom; npos when absent.
inline size_t Find(const Tokens& t, const Tokens& seq, size_t nFrom = 0) {
    if (seq.empty() || t.size() < seq.size()) return std::string::npos;
    for (size_t i = nFrom; i + seq.size() <= t.size(); ++i)
        if (std::equal(seq.begin(), seq.end(), t.begin() + static_cast<std::ptrdiff_t>(i))) return i;
    return std::string::npos;
}

}  // namespace orvalix::test::tokens
