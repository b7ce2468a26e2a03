// A minimal camera object over BaseImpl for tests of the camera object itself.
#pragma once

#include "core/base_impl.h"

namespace orvalix::test {

inline const ResolutionEntry kTestResolutions[] = {
    {640, 480, 1, 1}, {320, 240, 2, 1}, {640, 240, 1, 2}, {160, 120, 4, 1}};

inline OrvalixModelInfoV2 MakeTestModel(uint64_t nFlag = MFLAG_RAW8) {
    OrvalixModelInfoV2 m{};
    m.pName = "TestCam";
    m.nFlag = nFlag;
    m.nPreviewCount = 3;  // the fourth entry is outside the model's range
    for (int i = 0; i < 4; ++i) m.resolutions[i] = {kTestResolutions[i].nWidth, kTestResolutions[i].nHeight};
    return m;
}

class TestCamera : public BaseImpl {
public:
    explicit TestCamera(const OrvalixModelInfoV2* pModel, uint32_t nBufferSize = 640 * 480)
        : BaseImpl(nBufferSize, pModel, nullptr, "TestSensor", kTestResolutions) {}
};

}  // namespace orvalix::test
