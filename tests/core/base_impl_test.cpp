/*
 * Exercises the camera base class through a small test camera: casting between its interfaces,
 * reference counts that don't control its lifetime, the buffer lists and states of a new object,
 * and a few calls made through the exported C functions. Each test builds its own model and then a
 * camera on it; the camera keeps the model's address, so the model is declared first and outlives
 * it. The table of faces gives the expected pointer for each interface and drives both the source
 * and the target side of the QueryInterface test.
 */
#include "core/base_impl.h"

#include <gtest/gtest.h>

#include "support/test_camera.h"

using namespace orvalix;
using orvalix::test::MakeTestModel;
using orvalix::test::TestCamera;

namespace {

// pfnFace works out the expected address with a plain cast from the object, independently of
// QueryInterface, so the two ways can be compared.
struct FaceCase {
    const char* pszName;
    const OrvalixIid* pIid;
    void* (*pfnFace)(BaseImpl*);
};

// IUnknown and IOrvalix yield the same face. COM identifies an object by its IUnknown pointer, so
// that pointer has to be the same whichever face is asked.
const FaceCase kFaces[] = {
    {"IUnknown", &IID_IUnknown, [](BaseImpl* p) -> void* { return static_cast<IOrvalix*>(p->Handle()); }},
    {"IOrvalix", &IID_IOrvalix, [](BaseImpl* p) -> void* { return static_cast<IOrvalix*>(p->Handle()); }},
    {"StillImage", &IID_IOrvalixStillImage, [](BaseImpl* p) -> void* { return static_cast<IOrvalixStillImage*>(p); }},
    {"SerialNumber", &IID_IOrvalixSerialNumber,
     [](BaseImpl* p) -> void* { return static_cast<IOrvalixSerialNumber*>(p); }},
    {"Internal", &IID_IOrvalixInternal, [](BaseImpl* p) -> void* { return static_cast<IOrvalixInternal*>(p); }},
    {"ProcessFlag", &IID_IOrvalixProcessFlag, [](BaseImpl* p) -> void* { return static_cast<IOrvalixProcessFlag*>(p); }},
    {"Pgt", &IID_IOrvalixPgt, [](BaseImpl* p) -> void* { return static_cast<IOrvalixPgt*>(p); }},
    {"InternalInternal", &IID_IOrvalixInternalInternal,
     [](BaseImpl* p) -> void* { return static_cast<IOrvalixInternalInternal*>(p); }},
    {"Version", &IID_IOrvalixVersion, [](BaseImpl* p) -> void* { return static_cast<IOrvalixVersion*>(p); }},
    {"ST4", &IID_IOrvalixST4, [](BaseImpl* p) -> void* { return static_cast<IOrvalixST4*>(p); }},
};

}  // namespace

// Asked on any face for any interface, QueryInterface yields that interface's face of the same object.
TEST(BaseImpl, QueryInterfaceMatrix) {
    auto model = MakeTestModel();
    TestCamera cam(&model);
    for (const auto& from : kFaces) {
        // The cast chain below has no branch for IUnknown; it would end in the last else and be
        // treated as IOrvalixST4. Nothing is lost, as IOrvalix is the same face.
        if (from.pIid == &IID_IUnknown) continue;
        auto* pFrom = static_cast<IUnknown*>(nullptr);
        // A void pointer carries no type, so it has to be cast back to exactly the interface that
        // was asked for before it is converted to IUnknown. A direct cast could miss the
        // adjustment between sub-objects.
        void* pv = nullptr;
        ASSERT_EQ(cam.QueryInterface(*from.pIid, &pv), S_OK);
        // Reach the face's own QueryInterface through its own table.
        if (from.pIid == &IID_IOrvalix) pFrom = static_cast<IOrvalix*>(pv);
        else if (from.pIid == &IID_IOrvalixStillImage) pFrom = static_cast<IOrvalixStillImage*>(pv);
        else if (from.pIid == &IID_IOrvalixSerialNumber) pFrom = static_cast<IOrvalixSerialNumber*>(pv);
        else if (from.pIid == &IID_IOrvalixInternal) pFrom = static_cast<IOrvalixInternal*>(pv);
        else if (from.pIid == &IID_IOrvalixProcessFlag) pFrom = static_cast<IOrvalixProcessFlag*>(pv);
        else if (from.pIid == &IID_IOrvalixPgt) pFrom = static_cast<IOrvalixPgt*>(pv);
        else if (from.pIid == &IID_IOrvalixInternalInternal) pFrom = static_cast<IOrvalixInternalInternal*>(pv);
        else if (from.pIid == &IID_IOrvalixVersion) pFrom = static_cast<IOrvalixVersion*>(pv);
        else pFrom = static_cast<IOrvalixST4*>(pv);
        for (const auto& to : kFaces) {
            SCOPED_TRACE(std::string(from.pszName) + " -> " + to.pszName);
            // Starts as a non-null dummy, so an output that was not written can't be mistaken for
            // a result.
            void* pOut = reinterpret_cast<void*>(1);
            EXPECT_EQ(pFrom->QueryInterface(*to.pIid, &pOut), S_OK);
            EXPECT_EQ(pOut, to.pfnFace(&cam));
        }
        // Both calls report a fixed 2; the value after Release is not one lower.
        EXPECT_EQ(pFrom->AddRef(), 2u);
        EXPECT_EQ(pFrom->Release(), 2u);
    }
    // The faces are distinct sub-objects.
    std::set<void*> faces;
    // The set drops equal addresses: ten entries leave nine, because IUnknown and IOrvalix share
    // one.
    for (const auto& f : kFaces) faces.insert(f.pfnFace(&cam));
    EXPECT_EQ(faces.size(), std::size(kFaces) - 1);

    const OrvalixIid unknown{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    // The failing call has to overwrite this dummy with null, as COM requires for an unsupported
    // interface.
    void* pOut = reinterpret_cast<void*>(1);
    EXPECT_EQ(cam.QueryInterface(unknown, &pOut), E_NOINTERFACE);
    EXPECT_EQ(pOut, nullptr);
    EXPECT_EQ(cam.QueryInterface(IID_IOrvalix, nullptr), E_POINTER);
}

TEST(BaseImpl, AddRefAndReleaseNeverCountOrDestroy) {
    auto model = MakeTestModel();
    // The camera lives on the stack, so a Release that destroyed it would break the test. The
    // count is also asked through a second face, which must behave alike.
    TestCamera cam(&model);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cam.AddRef(), 2u);
        EXPECT_EQ(cam.Release(), 2u);
        EXPECT_EQ(static_cast<IOrvalixVersion&>(cam).Release(), 2u);
    }
}

TEST(BaseImpl, FindResolution) {
    auto model = MakeTestModel();
    TestCamera cam(&model);
    // A zero matches any value in its dimension, but two zeros match nothing. The lowest matching
    // index wins: 64 x 0 gives 0 although entry 2 is also 64 wide, and 0 x 24 gives 1 although
    // entry 2 is also 24 high.
    struct Case {
        int w, h, nExpected;
    } aCases[] = {
        {0, 0, -1}, {64, 0, 0}, {0, 24, 1}, {64, 24, 2}, {32, 24, 1},
        {16, 12, -1},  // beyond the model's number of resolutions
        {0, 12, -1}, {65, 48, -1}, {64, 49, -1},
    };
    for (auto c : aCases) EXPECT_EQ(cam.FindResolution(c.w, c.h), c.nExpected) << c.w << "x" << c.h;
}

TEST(BaseImpl, FreshObjectState) {
    auto model = MakeTestModel();
    TestCamera cam(&model, 1000);
    EXPECT_EQ(cam.nPauseState.load(), 2);
    EXPECT_EQ(cam.nCaptureResult.load(), 1);
    EXPECT_EQ(cam.nRunState.load(), 0);
    EXPECT_EQ(cam.nNoFrameSync.load(), 1);
    EXPECT_EQ(cam.bKeyName, 0);
    EXPECT_EQ(cam.szKeyName[0], '\0');
    EXPECT_EQ(cam.nBufferSize, 1000u);
    // Free list: the three buffers in construction order, the first at the head.
    ASSERT_EQ(cam.pFreeList, &cam.aBuffers[0]);
    EXPECT_EQ(cam.aBuffers[0].pNext, &cam.aBuffers[1]);
    EXPECT_EQ(cam.aBuffers[1].pNext, &cam.aBuffers[2]);
    EXPECT_EQ(cam.aBuffers[2].pNext, nullptr);
    EXPECT_EQ(cam.pReadyList, nullptr);
    for (auto& b : cam.aBuffers) {
        EXPECT_EQ(b.nPixelFormat, 12);
        EXPECT_NE(b.pBlock, nullptr);
        EXPECT_EQ(b.pData, b.pBlock);
    }
    // The events mirror the lists: buffers are free, so the free event is set, and none is ready,
    // so the ready event is not.
    EXPECT_TRUE(cam.pFreeEvent->IsSignalled());
    EXPECT_FALSE(cam.pReadyEvent->IsSignalled());
}

TEST(BaseImpl, KeyNameIsBounded) {
    auto model = MakeTestModel();
    std::string key(5000, 'k');
    // A key of 5000 characters is cut to 4095, which with the terminator makes 4096.
    TestCamera cam(&model, 16, key.c_str());
    EXPECT_EQ(cam.bKeyName, 1);
    EXPECT_EQ(std::strlen(cam.szKeyName), 4095u);
    TestCamera cam2(&model, 16, "capi\\Model");
    // The sensor's name is appended to the key after a backslash; the limit above applies to the
    // combined text.
    EXPECT_STREQ(cam2.szKeyName, "capi\\Model\\TestSensor");
}

TEST(BaseImpl, CloseThroughTheExportDestroysTheObject) {
    auto model = MakeTestModel();
    // Created with new because closing the handle deletes the object; p must not be used
    // afterwards.
    auto* p = new TestCamera(&model);
    Orvalix_Close(p->Handle());  // ASan reports a leak or a double free here if teardown is wrong
}

TEST(BaseImpl, OwnOperations) {
    auto model = MakeTestModel();
    TestCamera cam(&model);
    OrvalixT* h = cam.Handle();
    int a, b, c;
    EXPECT_EQ(Orvalix_put_RoiMode(h, 1, 2, 3), E_NOTIMPL);
    EXPECT_EQ(Orvalix_get_RoiMode(h, &a, &b, &c), E_NOTIMPL);
    // A nonzero argument is stored as 1, so 5 reads back as 1 and 0 as 0. A new object holds 2, so
    // both calls visibly change the state.
    EXPECT_EQ(Orvalix_Pause(h, 5), S_OK);
    EXPECT_EQ(cam.nPauseState.load(), 1);
    EXPECT_EQ(Orvalix_Pause(h, 0), S_OK);
    EXPECT_EQ(cam.nPauseState.load(), 0);
    // Stopping a camera that was not started still succeeds.
    EXPECT_EQ(Orvalix_Stop(h), S_OK);
    char name[64];
    EXPECT_EQ(cam.get_ModelName(name), S_OK);
    EXPECT_STREQ(name, "TestCam");
    EXPECT_EQ(cam.get_ModelName(nullptr), E_POINTER);
    const OrvalixModelInfoV2* pm = nullptr;
    EXPECT_EQ(cam.get_ModelInfo(&pm), S_OK);
    // The very same model object is returned, not a copy.
    EXPECT_EQ(pm, &model);
    cam.nFrameErrorState = 3;
    EXPECT_EQ(cam.get_FrameErrorState(), 3);
    auto grab = [](int, void*) {};
    EXPECT_EQ(cam.put_GrabCodeCallback(grab, &cam), S_OK);
    // The unary plus turns the lambda, which captures nothing, into a plain function pointer that
    // can be compared with the stored one.
    EXPECT_EQ(cam.pairGrabCode.Get().pfn, +grab);
    EXPECT_EQ(cam.pairGrabCode.Get().pCtx, &cam);
}
