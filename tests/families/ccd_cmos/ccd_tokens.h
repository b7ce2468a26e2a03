// The CCD board's requests as short tokens: C(reg=value) for CCD registers, A(reg=value) for the
// auxiliary registers of the timing controller, W(ms) for waits, Init(state) and Sync
// (hexadecimal registers and values).
#pragma once

#include <string>
#include <vector>

#include "sim/sim_camera.h"
#include "support/request_tokens.h"

namespace orvalix::test::ccd_tokens {

using tokens::Hex;
using tokens::Tokens;
using tokens::W;

inline std::string C(uint32_t r, uint32_t v) { return "C(" + Hex(r) + "=" + Hex(v) + ")"; }
inline std::string A(uint32_t r, uint32_t v) { return "A(" + Hex(r) + "=" + Hex(v) + ")"; }

inline Tokens CcdTokensOf(const std::vector<sim::LogEntry>& log) {
    Tokens t;
    for (const sim::LogEntry& e : log) {
        switch (e.eOp) {
            case sim::Op::CcdWriteRegister: t.push_back(C(e.nReg, e.nValue)); break;
            case sim::Op::WriteAuxRegister: t.push_back(A(e.nReg, e.nValue)); break;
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

// The camera's log as tokens, then cleared.
inline Tokens TakeCcd(sim::SimCamera& cam) {
    Tokens t = CcdTokensOf(cam.Log());
    cam.ClearLog();
    return t;
}

// The exposure's requests: register 100, the frame length, the latch.
inline Tokens ExposureTokens(uint32_t nShutter, uint32_t nFrameLength) {
    return {C(100, nShutter), A(0, nFrameLength & 0xFFFF), A(1, nFrameLength >> 16), A(9, 1), W(10), A(9, 0)};
}

}  // namespace orvalix::test::ccd_tokens
