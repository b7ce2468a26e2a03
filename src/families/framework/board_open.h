// The family forms of opening the device: the CCD board that runs its start sequence itself, and
// the Sony boards that answer with a board id once their FPGA is ready.
#pragma once

#include <cstdint>

#include "catalogue/families.h"
#include "helper/pl_hlper_base.h"
#include "usb/ezusb.h"

namespace orvalix::families {

// How a board is asked whether it is ready: register 0xFFFF is read until it holds nBoardId,
// waiting nWaitBeforeMs before each read and nWaitAfterMissMs after a read that missed, for at
// most nLimitMs; with bInfoByte the board's information byte then goes to nRevision.
struct BoardPoll {
    uint16_t nBoardId = 0;  // 0: no poll
    uint16_t nWaitBeforeMs = 0;
    uint16_t nWaitAfterMissMs = 0;
    uint16_t nLimitMs = 2000;
    bool bInfoByte = false;
};

constexpr BoardPoll BoardPollOf(Family f) {
    constexpr BoardPoll kReadFirst230A{0x230A, 0, 30, 2000, false};
    constexpr BoardPoll kReadFirst230B{0x230B, 0, 30, 2000, false};
    switch (f) {
        case Family::Sony01: return {0x230B, 100, 30, 2000, false};
        case Family::Sony03: return kReadFirst230B;
        case Family::Sony05: return {0x230A, 0, 30, 2000, true};
        case Family::Sony06: case Family::Sony10: case Family::Sony11: return {0x230B, 0, 30, 2000, true};
        case Family::Sony07: return {0x230B, 100, 30, 2000, false};
        case Family::Sony08: case Family::Sony09: return kReadFirst230A;
        case Family::Sony12: return {0x294A, 100, 0, 2000, false};
        case Family::Sony13: case Family::Sony15: return {0x1200, 0, 30, 2000, false};
        case Family::Sony14: case Family::Sony16: return {0x1200, 0, 30, 3000, false};
        case Family::Sony17: case Family::Sony20: return {0x183A, 100, 0, 2000, false};
        case Family::Sony19: return {0x183A, 0, 30, 2000, false};
        case Family::Sony18: case Family::Sony21: return {0x183C, 100, 0, 2000, false};
        case Family::Sony22: case Family::Sony23: case Family::Sony24: case Family::Sony25:
            return {0x230B, 100, 0, 2000, false};
        case Family::Sony26: return {0x224A, 100, 0, 2000, false};
        case Family::Sony27: return {0x287A, 100, 0, 2000, false};
        case Family::Sony28: case Family::Sony29: return {0x290A, 100, 0, 2000, false};
        case Family::Sony30: return {0x385A, 100, 0, 2000, false};
        default: return {};
    }
}

// The families that open without the device layer's start sequence and send it themselves.
constexpr bool SendsOwnStartSequence(Family f) { return f == Family::Ccd01; }

struct OpenForm {
    bool bStartupSequence = true;   // passed to CEzusb::Open
    bool bOwnStartSequence = false; // states 1, 0, 1 sent after the open
    BoardPoll poll;
};

// Reads register 0xFFFF in the poll's rhythm; true once it holds the board id.
bool AwaitBoardId(CEzusb& device, const BoardPoll& poll);

// EnsureOpen with a family's open form: opens a closed device, runs the form's start sequence and
// board poll (a board that fails either is closed again, so no connection is left behind for the
// next attempt to trip over), then loads the factory data once and re-applies the cooler target,
// fan and cooler switch. Single-flight under the sequence and connection locks.
bool EnsureOpenWithForm(CEzusb& device, PLHlperBase& helper, const OpenForm& form);

}  // namespace orvalix::families
