// A family built from the framework templates with Sony12's constants, instrumented: counts its
// region programming and the destruction of its own members, forwards exposure and line length
// to recorders, and throws at a chosen construction stage.
#pragma once

#include <stdexcept>

#include "catalogue/product_lines.h"
#include "core/product_entry.h"
#include "families/framework/family_impl.h"

namespace orvalix::test {

enum class ThrowAt { Nothing, FamilyMember, PipelineBuild };

struct Instruments {
    ThrowAt eThrowAt = ThrowAt::Nothing;
    int nMemberDestroyed = 0;
};
inline Instruments g_instruments;

struct InstrumentedMember {
    InstrumentedMember() {
        if (g_instruments.eThrowAt == ThrowAt::FamilyMember) throw std::runtime_error("member");
    }
    ~InstrumentedMember() { ++g_instruments.nMemberDestroyed; }
};

class CSony12 : public CEzusbSony, public PLHlper<CSony12> {
    ORVALIX_SENSOR_CLASS(CSony12, Family::Sony12, CEzusbSony)
    InstrumentedMember member;
    int nApplyRoi = 0;
    RECT rcApplied{};
    uint32_t nLastLines = 0;
    int nLineLengthCalls = 0;
    uint16_t nLastLineLength = 0;

    // Even corners, as the Aptina families do it.
    RECT NormalizeRoi(const RECT& rc) override {
        return {rc.left & ~1, rc.top & ~1, (rc.right + 1) & ~1, (rc.bottom + 1) & ~1};
    }
    void ApplyRoi(const RECT& rc) override {
        ++nApplyRoi;
        rcApplied = rc;
    }
    // Called while the pipeline record is built.
    bool IsUsb3() override {
        if (g_instruments.eThrowAt == ThrowAt::PipelineBuild) throw std::runtime_error("pipeline");
        return PLHlper<CSony12>::IsUsb3();
    }
    int SetExposureLines(uint32_t nMicroseconds) {
        nLastLines = nMicroseconds;
        return 7;
    }
    void SetLineLength(uint16_t nLevel) {
        ++nLineLengthCalls;
        nLastLineLength = nLevel;
    }
};
ORVALIX_FAMILY_IMPL(Sony12)

// A family that restarts its sensor on a bit-depth change.
class CSony22 : public CEzusbSony, public PLHlper<CSony22> {
    ORVALIX_SENSOR_CLASS(CSony22, Family::Sony22, CEzusbSony)
    int nInitSensor = 0;
    void InitSensor() { ++nInitSensor; }
};
ORVALIX_FAMILY_IMPL(Sony22)

// The Sony12 USB 3 row's model record.
inline const OrvalixModelInfoV2* Sony12Model() {
    const ProductEntry* pRow = FindProduct(0x0D84);
    return pRow ? pRow->pModelV2 : nullptr;
}

inline ImplSony12* MakeTestCamera() {
    return new ImplSony12(FamilyArgs{"vx-1-2-1351-3460", nullptr, 1, Sony12Model()});
}

}  // namespace orvalix::test
