// The preset interface of the camera object: reading records out, moving a set to another camera
// object, a load that changes the record kind, and a load while streaming.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "core/pm_qos.h"
#include "helper/presets.h"
#include "orvalix.h"
#include "pipeline/image_pipeline.h"
#include "support/test_camera.h"

using namespace orvalix;
using test::MakeTestModel;
using test::TestCamera;

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + 5000ms;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

IOrvalixPgt* Pgt(TestCamera& cam) {
    void* pv = nullptr;
    EXPECT_EQ(cam.QueryInterface(IID_IOrvalixPgt, &pv), S_OK);
    return static_cast<IOrvalixPgt*>(pv);
}

PipelineParams Params(TestCamera& cam) {
    PipelineParams p{};
    if (cam.helper.pPipeline8) ImagePipeline<uint8_t>::ExportParams(cam.helper.pPipeline8, &p);
    else if (cam.helper.pPipeline16) ImagePipeline<uint16_t>::ExportParams(cam.helper.pPipeline16, &p);
    return p;
}

class CameraPresets : public ::testing::Test {
protected:
    void SetUp() override {
        SetPmQosPathForTest("/nonexistent/cpu_dma_latency");
        for (TestCamera* c : {&a, &b}) c->helper.CreatePipeline(nullptr, 0, 0);
    }
    OrvalixModelInfoV2 model = MakeTestModel(MFLAG_RAW8 | MFLAG_RAW12);
    TestCamera a{&model}, b{&model};
};

TEST_F(CameraPresets, ReadsOutCountNameAndRecords) {
    IOrvalixPgt* pgt = Pgt(a);
    EXPECT_EQ(pgt->get_PresetCount(), 0);
    char szName[32];
    std::memset(szName, 'x', sizeof(szName));
    EXPECT_EQ(pgt->get_PresetModelName(szName), S_OK);
    EXPECT_STREQ(szName, "");
    EXPECT_EQ(pgt->get_PresetModelName(nullptr), E_POINTER);
    EXPECT_EQ(pgt->get_Preset(0, nullptr), E_POINTER);
    EXPECT_EQ(pgt->SavePreset(nullptr), -2);

    EXPECT_EQ(pgt->SavePreset("one"), 0);
    EXPECT_EQ(pgt->SavePreset("one"), -3);
    EXPECT_EQ(pgt->UpdatePreset(1), -1);
    EXPECT_EQ(pgt->UpdatePreset(0), 0);
    EXPECT_EQ(pgt->get_PresetCount(), 1);

    // 284 bytes are written; the record's last word is left to the caller.
    OrvalixPresetRecord rec;
    std::memset(&rec, 0xAA, sizeof(rec));
    EXPECT_EQ(pgt->get_Preset(1, &rec), S_OK);
    const auto* p = reinterpret_cast<const uint8_t*>(&rec);
    for (size_t i = 0; i < kPresetExportBytes; ++i) ASSERT_EQ(p[i], 0) << i;
    for (size_t i = kPresetExportBytes; i < sizeof(rec); ++i) EXPECT_EQ(p[i], 0xAA);
    EXPECT_EQ(pgt->get_Preset(0, &rec), S_OK);
    EXPECT_STREQ(rec.szName, "one");
    EXPECT_EQ(rec.params.nGamma, 100);
}

TEST_F(CameraPresets, ASetMovesToAnotherCameraAndLoadsThere) {
    ImagePipeline<uint8_t>::PutContrastGamma(a.helper.pPipeline8, -20, 60);
    ImagePipeline<uint8_t>::PutHueSatBright(a.helper.pPipeline8, -40, 90, 12);
    ASSERT_EQ(Pgt(a)->SavePreset("moved"), 0);
    std::vector<OrvalixPresetRecord> set(1);
    std::memset(set.data(), 0, sizeof(OrvalixPresetRecord));
    ASSERT_EQ(Pgt(a)->get_Preset(0, set.data()), S_OK);

    IOrvalixPgt* pgt = Pgt(b);
    EXPECT_EQ(pgt->put_Presets(nullptr, 1), E_POINTER);
    ASSERT_EQ(pgt->put_Presets(set.data(), 1), S_OK);
    EXPECT_EQ(pgt->get_PresetCount(), 1);
    EXPECT_EQ(pgt->LoadPreset(7), S_OK);  // nothing to load: nothing changes
    EXPECT_EQ(Params(b).nGamma, 100);
    EXPECT_EQ(pgt->LoadPreset(0), S_OK);
    const PipelineParams pa = Params(a), pb = Params(b);
    EXPECT_EQ(std::memcmp(&pa, &pb, sizeof(pa)), 0);
    EXPECT_EQ(pgt->put_Presets(nullptr, 0), S_OK);
    EXPECT_EQ(pgt->get_PresetCount(), 0);
}

TEST_F(CameraPresets, ALoadSwitchesTheRecordKindWithThePixelFormat) {
    a.helper.put_PixelFormat(PIXFMT_RAW12);
    ASSERT_NE(a.helper.pPipeline16, nullptr);
    ImagePipeline<uint16_t>::PutContrastGamma(a.helper.pPipeline16, 30, 150);
    ASSERT_EQ(Pgt(a)->SavePreset("deep"), 0);
    OrvalixPresetRecord rec{};
    ASSERT_EQ(Pgt(a)->get_Preset(0, &rec), S_OK);

    ASSERT_EQ(Pgt(b)->put_Presets(&rec, 1), S_OK);
    ASSERT_EQ(Pgt(b)->LoadPreset(0), S_OK);
    EXPECT_EQ(b.helper.nPixelFormat.load(), PIXFMT_RAW12);
    ASSERT_NE(b.helper.pPipeline16, nullptr);
    EXPECT_EQ(b.helper.pPipeline8, nullptr);
    EXPECT_EQ(Params(b).nGamma, 150);
    EXPECT_EQ(Params(b).nContrast, 30);

    // And back to the 8-bit record with a preset saved in the 8-bit format.
    ASSERT_EQ(Pgt(b)->put_Presets(nullptr, 0), S_OK);
    a.helper.put_PixelFormat(PIXFMT_RAW8);
    ASSERT_EQ(Pgt(a)->UpdatePreset(0), 0);
    ASSERT_EQ(Pgt(a)->get_Preset(0, &rec), S_OK);
    ASSERT_EQ(Pgt(b)->put_Presets(&rec, 1), S_OK);
    ASSERT_EQ(Pgt(b)->LoadPreset(0), S_OK);
    EXPECT_EQ(b.helper.nPixelFormat.load(), PIXFMT_RAW8);
    EXPECT_NE(b.helper.pPipeline8, nullptr);
}

struct Sink {
    std::atomic<int> nFrames{0};
    std::atomic<int> nInCallback{1};  // the result of a load from inside the callback
    IOrvalixPgt* pgt = nullptr;
    std::atomic<bool> bTryLoad{false};
    static void Push(const void* pImage, const BITMAPINFOHEADER*, int, void* pCtx) {
        auto* s = static_cast<Sink*>(pCtx);
        if (pImage == nullptr) return;
        if (s->bTryLoad.exchange(false)) s->nInCallback = s->pgt->LoadPreset(0);
        ++s->nFrames;
    }
};

TEST_F(CameraPresets, ALoadWhileStreamingRestartsTheThreadsAndIsRefusedInACallback) {
    ImagePipeline<uint8_t>::PutContrastGamma(a.helper.pPipeline8, 0, 170);
    ASSERT_EQ(Pgt(a)->SavePreset("live"), 0);
    OrvalixPresetRecord rec{};
    ASSERT_EQ(Pgt(a)->get_Preset(0, &rec), S_OK);
    ASSERT_EQ(Pgt(b)->put_Presets(&rec, 1), S_OK);

    Sink sink;
    sink.pgt = Pgt(b);
    ASSERT_EQ(Orvalix_StartPushMode(b.Handle(), Sink::Push, &sink), S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.nFrames.load() >= 2; }));

    sink.bTryLoad = true;
    ASSERT_TRUE(WaitFor([&] { return sink.nInCallback.load() != 1; }));
    EXPECT_EQ(sink.nInCallback.load(), RPC_E_WRONG_THREAD);
    EXPECT_EQ(Params(b).nGamma, 100);

    const auto idBefore = b.hCaptureThread.get_id();
    EXPECT_EQ(Pgt(b)->LoadPreset(0), S_OK);
    EXPECT_NE(b.hCaptureThread.get_id(), idBefore);
    EXPECT_EQ(Params(b).nGamma, 170);
    const int nAfter = sink.nFrames.load();
    EXPECT_TRUE(WaitFor([&] { return sink.nFrames.load() >= nAfter + 2; }));
    EXPECT_EQ(b.nOpenSensor.load(), 1);  // the sensor stays open
    EXPECT_EQ(Orvalix_Stop(b.Handle()), S_OK);
}

}  // namespace
