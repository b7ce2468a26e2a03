// The OpenCL start once a runtime is loaded (a process of its own: loading cannot be undone).
#include <gtest/gtest.h>

#include "opencl/ocl_runtime.h"
#include "orvalix.h"
#include "support/fake_camera.h"

TEST(StartOclWithSharedTexture, ChecksTheRecordOnceTheRuntimeIsLoaded) {
    orvalix::test::FakeCamera cam;
    OrvalixT* h = &cam;
    OrvalixOclWithSharedTexture tex{};
    tex.aWord[0] = 1;
    tex.aWord[1] = 2;
    tex.aWord[2] = 0x0000000500000000ULL;  // bytes 20..23
    EXPECT_EQ(Orvalix_StartOclWithSharedTexture(h, &tex, nullptr, nullptr), E_NOTIMPL);

    ASSERT_EQ(orvalix::ocl::InitOclFrom(ORVALIX_OCL_STUB_PATH), S_OK);
    EXPECT_EQ(Orvalix_StartOclWithSharedTexture(nullptr, &tex, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(Orvalix_StartOclWithSharedTexture(h, nullptr, nullptr, nullptr), E_INVALIDARG);
    for (int nPart = 0; nPart < 3; ++nPart) {
        OrvalixOclWithSharedTexture t = tex;
        if (nPart < 2) t.aWord[nPart] = 0;
        else t.aWord[2] = 0x00000000FFFFFFFFULL;  // bytes 16..19 alone are not enough
        EXPECT_EQ(Orvalix_StartOclWithSharedTexture(h, &t, nullptr, nullptr), E_INVALIDARG) << nPart;
    }
    EXPECT_EQ(cam.nLastSlot, 0);
    EXPECT_EQ(Selvarion_StartOclWithSharedTexture(h, &tex, nullptr, nullptr), 124);
    EXPECT_EQ(cam.aArgs[6], orvalix::test::ArgBits(&tex));
    EXPECT_NE(cam.aArgs[4], 0u);  // a null event callback is replaced
}
