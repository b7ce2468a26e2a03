// Every product-table row on its simulated camera through the exported C functions alone, as an
// application links them: the flows an application takes, each where the model has the capability,
// and the answer of a model without it. One test per flow and row; ctest runs them in shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvalix.h"
#include "sim/product_presets.h"
#include "sim/testbed.h"

namespace {

using namespace std::chrono_literals;
using orvalix::sim::ProductPreset;
using orvalix::sim::ProductPresets;

// Long enough for a 20-megapixel frame in a sanitizer build; only a broken stream waits it out.
constexpr auto kArrival = 15s;
// How long a stream that must stay silent is watched.
constexpr auto kSilence = 300ms;

// Events and pushed images as the library's threads report them.
struct Stream {
    // Guards the counters and hdr, which the library's threads write while the test thread reads
    // them.
    std::mutex mtx;
    std::condition_variable cv;
    // The image counts keep growing over restarts of the stream, so waits for images compare with
    // a count taken earlier. The still, disconnect and error counts are waited on as nonzero and
    // are reset by the tests that reuse them.
    int nImages = 0, nStills = 0, nDisconnected = 0, nErrors = 0, nPushed = 0;
    BITMAPINFOHEADER hdr{};

    // pCtx has to be the Stream handed over at the start. Each comparison adds 0 or 1, and waiters
    // are woken for every event, even one that is not counted, because they test their own
    // condition again.
    static void OnEvent(unsigned nEvent, void* pCtx) {
        auto* s = static_cast<Stream*>(pCtx);
        std::lock_guard lock(s->mtx);
        s->nImages += nEvent == EVENT_IMAGE;
        s->nStills += nEvent == EVENT_STILLIMAGE;
        s->nDisconnected += nEvent == EVENT_DISCONNECTED;
        s->nErrors += nEvent == EVENT_ERROR;
        s->cv.notify_all();
    }
    static void OnPush(const void* pImage, const BITMAPINFOHEADER* pHeader, int bStill, void* pCtx) {
        auto* s = static_cast<Stream*>(pCtx);
        std::lock_guard lock(s->mtx);
        if (pImage && pHeader && !bStill) {
            // The header is copied, so the test can look at it after the stream has been stopped.
            // Stills and calls without an image or header leave it and the count unchanged.
            s->hdr = *pHeader;
            ++s->nPushed;
        }
        s->cv.notify_all();
    }
    template <class Pred>
    bool Wait(Pred pred, std::chrono::milliseconds bound = kArrival) {
        // The predicate runs with mtx held, so it must read the fields directly; calling Images()
        // in it would lock the same mutex twice. On a timeout the result is the predicate's last
        // value.
        std::unique_lock lock(mtx);
        return cv.wait_for(lock, bound, [&] { return pred(*this); });
    }
    int Images() {
        std::lock_guard lock(mtx);
        return nImages;
    }
};

// A size of 0 x 0 stands for "no image" in the pull helpers below.
struct Size {
    unsigned w = 0, h = 0;
    bool operator==(const Size&) const = default;
};

// Test names may hold letters, digits and underscores, so other characters of the selector become
// underscores. The row number keeps names apart when two selectors turn into the same text: "a-b"
// in row 3 gives "Row3_a_b".
std::string RowName(const ::testing::TestParamInfo<size_t>& info) {
    std::string sz = "Row" + std::to_string(info.param) + "_";
    for (char c : ProductPresets()[info.param].szSelector) sz += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return sz;
}

// Each test gets its own testbed with one camera of its row, already open in h_. A test may close
// or replace the handle, but has to leave h_ either valid or null, since TearDown closes what it
// finds there.
class Conformance : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        ASSERT_LT(GetParam(), ProductPresets().size());
        Plug(2);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use h_ and
        // pModel_ without checking them.
        ASSERT_TRUE(Open());
    }
    void TearDown() override {
        // The handle is closed while its simulated camera still exists. The testbed is then ended
        // explicitly, ahead of the members declared after it, among them the Stream that the
        // callbacks were given.
        if (h_) Selvarion_Close(h_);
        h_ = nullptr;
        testbed_.reset();
    }

    const ProductPreset& Preset() const { return ProductPresets()[GetParam()]; }

    // Builds the camera from the row's preset and then overrides the address, so ApplyPreset has
    // to come first. cam_ merely points at the camera that the testbed holds.
    void Plug(uint8_t nAddress) {
        orvalix::sim::CameraConfig c;
        orvalix::sim::ApplyPreset(Preset(), c);
        c.nAddress = nAddress;
        cam_ = &testbed_->AddCamera(c, Preset().pfnPersonality());
    }

    // Enumerates, finds the one simulated camera as this row's product and opens it by its id.
    bool Open() {
        OrvalixInstV2 aInst[16]{};
        const unsigned n = Selvarion_EnumV2(aInst);
        EXPECT_EQ(n, 1u);
        // The ASSERT macros need a function returning void, so each EXPECT here is followed by an
        // explicit return. Exactly one camera is wanted, so an unplugged one that is still listed
        // fails here.
        if (n != 1) return false;
        // Kept after aInst is gone, so the model record itself must outlive the enumeration array.
        // The id, in contrast, is copied into a string.
        pModel_ = aInst[0].pModel;
        EXPECT_NE(pModel_, nullptr);
        if (!pModel_) return false;
        EXPECT_STREQ(pModel_->pName, Preset().pszName);
        EXPECT_STREQ(aInst[0].szDisplayName, Preset().pszName);
        szId_ = aInst[0].szId;
        h_ = Selvarion_Open(szId_.c_str());
        EXPECT_NE(h_, nullptr) << szId_;
        return h_ != nullptr;
    }

    // True when at least one bit of nFlag is set; a mask of several bits does not demand them all.
    bool Has(uint64_t nFlag) const { return (pModel_->nFlag & nFlag) != 0; }
    Size Resolution(unsigned i) const {
        return {unsigned(pModel_->resolutions[i].width), unsigned(pModel_->resolutions[i].height)};
    }

    int StartPull() { return Selvarion_StartPullModeWithCallback(h_, &Stream::OnEvent, &s_); }

    // The next video image pulled with nBits: one already queued, else the next to arrive; its
    // size, or 0 x 0 when none comes or the stream ended.
    Size PullNext(int nBits = 24) {
        // One deadline for the whole call. Retries use up what is left of it, so repeated wake-ups
        // can't stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + kArrival;
        // Six bytes a pixel is enough for 48-bit output, and so for 24-bit too: 1920 x 1080 takes
        // 12,441,600 bytes plus the margin. Sized once from resolution 0, which relies on no later
        // image being larger.
        if (image_.empty()) image_.resize(size_t{Resolution(0).w} * Resolution(0).h * 6 + 4096);
        for (;;) {
            // Must be read before the pull. An image arriving between a failed pull and the wait
            // then makes the count exceed nSeen and the wait ends at once; read afterwards, that
            // image would be missed.
            const int nSeen = s_.Images();
            Size size;
            const int r = Selvarion_PullImage(h_, image_.data(), nBits, &size.w, &size.h);
            if (r == S_OK) return size;
            // E_FAIL is taken as "nothing queued yet" and leads to a wait; other failures end the
            // call.
            if (r != E_FAIL) return {};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !s_.Wait([&](Stream& s) { return s.nImages > nSeen || s.nDisconnected || s.nErrors; }, left))
                return {};
            // The wait also ends on a disconnect or an error, so the cause is checked before the
            // next pull.
            std::lock_guard lock(s_.mtx);
            if (s_.nDisconnected || s_.nErrors) return {};
        }
    }

    // Pulls until an image of the wanted size arrives; images of a size that was just left may
    // still be on their way. True when one came within a few images.
    bool ImageOf(Size want, int nBits = 24) {
        // Up to six images may be looked at. With four old images still queued, the fifth has the
        // wanted size and the result is true.
        for (int i = 0; i < 6; ++i) {
            const Size got = PullNext(nBits);
            if (got == want) return true;
            // Nothing arrived within the whole time limit or the stream ended, so another try
            // would just wait again.
            if (got == Size{}) return false;
        }
        return false;
    }

    // No image event for the silence period.
    bool Silent() {
        // Images counted before this call don't matter; a single further one makes the result
        // false. A true result always costs the full silence period.
        const int nSeen = s_.Images();
        return !s_.Wait([&](Stream& s) { return s.nImages > nSeen; }, kSilence);
    }

    std::unique_ptr<orvalix::sim::Testbed> testbed_ = std::make_unique<orvalix::sim::Testbed>();
    orvalix::sim::SimCamera* cam_ = nullptr;
    const OrvalixModelInfoV2* pModel_ = nullptr;
    std::string szId_;
    OrvalixT* h_ = nullptr;
    Stream s_;
    std::vector<uint8_t> image_;
};

TEST_P(Conformance, OpensWithItsSizeAndTakesExposureAndGainInRange) {
    int w = 0, h = 0;
    ASSERT_EQ(Selvarion_get_Size(h_, &w, &h), S_OK);
    EXPECT_EQ((Size{unsigned(w), unsigned(h)}), Resolution(0));
    unsigned nMin = 0, nMax = 0, nDef = 0;
    ASSERT_EQ(Selvarion_get_ExpTimeRange(h_, &nMin, &nMax, &nDef), S_OK);
    EXPECT_LE(nMin, nDef);
    EXPECT_LE(nDef, nMax);
    // Brings 20000 into the model's range: with a range of 50 to 5000 it becomes 5000, with 30000
    // to 90000 it becomes 30000. The value read back can then be compared exactly.
    const unsigned nTime = std::min(nMax, std::max(nMin, 20000u));
    ASSERT_EQ(Selvarion_put_ExpoTime(h_, nTime), S_OK);
    unsigned nTimeBack = 0;
    ASSERT_EQ(Selvarion_get_ExpoTime(h_, &nTimeBack), S_OK);
    EXPECT_EQ(nTimeBack, nTime);
    unsigned short nGMin = 0, nGMax = 0, nGDef = 0;
    ASSERT_EQ(Selvarion_get_ExpoAGainRange(h_, &nGMin, &nGMax, &nGDef), S_OK);
    EXPECT_LE(nGMin, nGDef);
    EXPECT_LE(nGDef, nGMax);
    // The sum is computed as int, so two large unsigned short limits can't wrap before the
    // division: 100 and 500 give 300.
    const auto nGain = static_cast<unsigned short>((nGMin + nGMax) / 2);
    ASSERT_EQ(Selvarion_put_ExpoAGain(h_, nGain), S_OK);
    unsigned short nGainBack = 0;
    ASSERT_EQ(Selvarion_get_ExpoAGain(h_, &nGainBack), S_OK);
    EXPECT_EQ(nGainBack, nGain);
}

TEST_P(Conformance, PullsAndPushesImagesOfItsSize) {
    ASSERT_EQ(StartPull(), S_OK);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(PullNext(), Resolution(0)) << "image " << i;
    ASSERT_EQ(Selvarion_Stop(h_), S_OK);
    ASSERT_EQ(Selvarion_StartPushMode(h_, &Stream::OnPush, &s_), S_OK);
    ASSERT_TRUE(s_.Wait([](Stream& s) { return s.nPushed >= 2; }));
    ASSERT_EQ(Selvarion_Stop(h_), S_OK);
    // Read without the lock, which relies on no push callback running once Stop has returned.
    EXPECT_EQ(unsigned(s_.hdr.biWidth), Resolution(0).w);
    // A negative height, which marks top-down rows, would turn into a huge unsigned value and fail
    // here.
    EXPECT_EQ(unsigned(s_.hdr.biHeight), Resolution(0).h);
    EXPECT_EQ(s_.hdr.biBitCount, 24);
}

TEST_P(Conformance, RegionWhileStreamingAndBack) {
    const Size full = Resolution(0);
    // Clearing the low five bits rounds down to a multiple of 32. For 1920 x 1080 the region is
    // 960 x 512 at offset 480, 256, which stays within the frame: 256 + 512 is 768.
    const Size roi{(full.w / 2) & ~31u, (full.h / 2) & ~31u};
    const unsigned x = (full.w / 4) & ~31u, y = (full.h / 4) & ~31u;
    ASSERT_EQ(StartPull(), S_OK);
    ASSERT_EQ(PullNext(), full);
    ASSERT_EQ(Selvarion_put_Roi(h_, x, y, roi.w, roi.h), S_OK);
    // Full-size images queued before the change may come first, hence ImageOf and not a single
    // pull.
    EXPECT_TRUE(ImageOf(roi));
    unsigned rx = 0, ry = 0, rw = 0, rh = 0;
    ASSERT_EQ(Selvarion_get_Roi(h_, &rx, &ry, &rw, &rh), S_OK);
    EXPECT_EQ(rx, x);
    EXPECT_EQ(ry, y);
    EXPECT_EQ((Size{rw, rh}), roi);
    // A region of all zeros means the full frame again.
    ASSERT_EQ(Selvarion_put_Roi(h_, 0, 0, 0, 0), S_OK);
    EXPECT_TRUE(ImageOf(full));
}

TEST_P(Conformance, EveryResolutionAndEverySpeedGivesImages) {
    ASSERT_EQ(unsigned(Selvarion_get_ResolutionNumber(h_)), pModel_->nPreviewCount);
    // Counts down without letting the unsigned index wrap in the body: three resolutions give 2,
    // 1, 0. Ending at 0 matters, because the speed loop below expects images of resolution 0.
    for (unsigned i = pModel_->nPreviewCount; i-- > 0;) {
        SCOPED_TRACE("resolution " + std::to_string(i));
        ASSERT_EQ(Selvarion_put_eSize(h_, i), S_OK);
        ASSERT_EQ(StartPull(), S_OK);
        EXPECT_EQ(PullNext(), Resolution(i));
        // Skipped in the first round, where i is the last resolution. A model with a single
        // resolution is therefore not asked at all.
        if (i + 1 < pModel_->nPreviewCount) {
            EXPECT_EQ(Selvarion_put_eSize(h_, 0), E_UNEXPECTED);  // not while streaming
        }
        ASSERT_EQ(Selvarion_Stop(h_), S_OK);
    }
    ASSERT_EQ(Selvarion_get_MaxSpeed(h_), int(pModel_->nMaxSpeed));
    // Started once for all speeds, so each level is switched on a running stream. The highest
    // level is included: a maximum of 2 tries 0, 1 and 2.
    ASSERT_EQ(StartPull(), S_OK);
    for (unsigned nLevel = 0; nLevel <= pModel_->nMaxSpeed; ++nLevel) {
        SCOPED_TRACE("speed " + std::to_string(nLevel));
        ASSERT_EQ(Selvarion_put_Speed(h_, static_cast<unsigned short>(nLevel)), S_OK);
        EXPECT_TRUE(ImageOf(Resolution(0)));
        unsigned short nBack = 0;
        EXPECT_EQ(Selvarion_get_Speed(h_, &nBack), S_OK);
        EXPECT_EQ(nBack, nLevel);
    }
}

// The high depth with 48-bit output where the model has a high-bit-depth format, else its refusal;
// then raw frames of the right byte count.
TEST_P(Conformance, HighBitDepthAndRawFrames) {
    const Size full = Resolution(0);
    const bool bHigh = Selvarion_get_MaxBitDepth(h_) > 8;
    if (!bHigh) {
        EXPECT_EQ(Selvarion_put_Option(h_, OPTION_BITDEPTH, 1), E_NOTIMPL);
        EXPECT_EQ(Selvarion_put_Option(h_, OPTION_RGB, 1), E_NOTIMPL);
    } else {
        ASSERT_EQ(Selvarion_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
        ASSERT_EQ(Selvarion_put_Option(h_, OPTION_RGB, 1), S_OK);
        ASSERT_EQ(StartPull(), S_OK);
        EXPECT_EQ(PullNext(48), full);
        ASSERT_EQ(Selvarion_Stop(h_), S_OK);
        // Only the RGB choice is taken back. The bit depth stays at 1, and the raw part below
        // depends on that when it expects more than 8 bits.
        ASSERT_EQ(Selvarion_put_Option(h_, OPTION_RGB, 0), S_OK);
    }
    // Raw frames at the depth just used: two bytes a sample at a high depth, else one.
    ASSERT_EQ(Selvarion_put_Option(h_, OPTION_RAW, 1), S_OK);
    unsigned nFourCC = 0, nBits = 0;
    ASSERT_EQ(Selvarion_get_RawFormat(h_, &nFourCC, &nBits), S_OK);
    EXPECT_EQ(nBits > 8, bHigh);
    // For 1920 x 1080 this is 4,147,200 bytes at a high depth and 2,073,600 at 8 bits.
    const size_t nBytes = size_t{full.w} * full.h * (nBits > 8 ? 2 : 1);
    ASSERT_EQ(StartPull(), S_OK);
    const int nSeen = s_.Images();
    ASSERT_TRUE(s_.Wait([&](Stream& s) { return s.nImages > nSeen; }));
    constexpr size_t kGuard = 4096;
    // Filled with a known byte so the written length can be read off afterwards: the last 4096
    // bytes must keep the pattern, and the 64 bytes just before them must not consist of it alone.
    std::vector<uint8_t> raw(nBytes + kGuard, 0xA5);
    unsigned w = 0, h = 0;
    ASSERT_EQ(Selvarion_PullImage(h_, raw.data(), 0, &w, &h), S_OK);
    EXPECT_EQ((Size{w, h}), full);
    EXPECT_TRUE(std::all_of(raw.end() - kGuard, raw.end(), [](uint8_t b) { return b == 0xA5; }))
        << "raw image longer than " << nBytes << " bytes";
    EXPECT_FALSE(std::all_of(raw.end() - kGuard - 64, raw.end() - kGuard, [](uint8_t b) { return b == 0xA5; }))
        << "raw image shorter than " << nBytes << " bytes";
}

// Trigger mode switched on and off while streaming: no untriggered image, exactly n for Trigger(n),
// free-running video again afterwards.
TEST_P(Conformance, TriggerModeWhileStreaming) {
    // Without software trigger both the option and the trigger call are refused, each with its own
    // code, and the running video must not be disturbed by either.
    if (!Has(MFLAG_TRIGGER_SOFT)) {
        EXPECT_EQ(Selvarion_put_Option(h_, OPTION_TRIGGER, 1), E_NOTIMPL);
        ASSERT_EQ(StartPull(), S_OK);
        EXPECT_EQ(Selvarion_Trigger(h_, 1), E_UNEXPECTED);
        EXPECT_EQ(PullNext(), Resolution(0));
        return;
    }
    ASSERT_EQ(StartPull(), S_OK);
    ASSERT_EQ(PullNext(), Resolution(0));
    ASSERT_EQ(Selvarion_put_Option(h_, OPTION_TRIGGER, 1), S_OK);
    // The mode is switched and the stream flushed before Silent takes its starting count, so video
    // images reported up to then are not held against trigger mode.
    ASSERT_EQ(Selvarion_Flush(h_), S_OK);
    EXPECT_TRUE(Silent()) << "untriggered image in trigger mode";
    // Models limited to single triggers get 1, the others 2, which also shows that a count above
    // one is honoured.
    const unsigned short n = Has(MFLAG_TRIGGER_SINGLE) ? 1 : 2;
    const int nBefore = s_.Images();
    ASSERT_EQ(Selvarion_Trigger(h_, n), S_OK);
    // Waiting for "at least" lets the test go on even if too many images come; the silence after
    // it gives a surplus image time to show up, and the equality then catches it. From 10 images
    // with n = 2 the count must end at exactly 12.
    EXPECT_TRUE(s_.Wait([&](Stream& s) { return s.nImages >= nBefore + n; }));
    EXPECT_TRUE(Silent());
    EXPECT_EQ(s_.Images(), nBefore + n);
    ASSERT_EQ(Selvarion_Trigger(h_, 0), S_OK);
    EXPECT_TRUE(Silent()) << "Trigger(0) released an image";
    ASSERT_EQ(Selvarion_put_Option(h_, OPTION_TRIGGER, 0), S_OK);
    EXPECT_TRUE(ImageOf(Resolution(0))) << "no video after trigger mode";
    // A second image shows that the video keeps running and that the first was not just a single
    // late one.
    EXPECT_TRUE(ImageOf(Resolution(0)));
}

// A still at every still resolution while the video runs at another one: it arrives with its size,
// or Snap refuses it; the video goes on either way.
TEST_P(Conformance, StillAtEveryStillResolutionWhileStreamingAnother) {
    const unsigned nStills = pModel_->nStillCount, nPreview = pModel_->nPreviewCount;
    ASSERT_EQ(unsigned(Selvarion_get_StillResolutionNumber(h_)), nStills);
    if (nStills == 0) {
        ASSERT_EQ(StartPull(), S_OK);
        // With a single preview resolution the answer of Snap is left open and not checked.
        if (nPreview > 1) {
            EXPECT_EQ(Selvarion_Snap(h_, 1), E_NOTIMPL);
        }
        EXPECT_EQ(PullNext(), Resolution(0));
        return;
    }
    for (unsigned nStill = 0; nStill < nStills; ++nStill) {
        // Picks a video resolution that differs from the still's where the model has one. With
        // three of each, stills 0 and 1 run against video 2, and still 2 against video 0. With a
        // single preview resolution both are 0.
        const unsigned nVideo = nStill + 1 < nPreview ? nPreview - 1 : 0;
        SCOPED_TRACE("still " + std::to_string(nStill) + " at video " + std::to_string(nVideo));
        ASSERT_EQ(Selvarion_put_eSize(h_, nVideo), S_OK);
        ASSERT_EQ(StartPull(), S_OK);
        ASSERT_EQ(PullNext(), Resolution(nVideo));
        const int nSnap = Selvarion_Snap(h_, nStill);
        if (nSnap == S_OK) {
            EXPECT_TRUE(s_.Wait([](Stream& s) { return s.nStills > 0; })) << "the still never came";
            // Still indexes use the same resolution table as the video. Three bytes a pixel match
            // the 24 bits asked for below.
            std::vector<uint8_t> image(size_t{Resolution(nStill).w} * Resolution(nStill).h * 3 + 4096);
            Size got;
            EXPECT_EQ(Selvarion_PullStillImage(h_, image.data(), 24, &got.w, &got.h), S_OK);
            EXPECT_EQ(got, Resolution(nStill));
        } else {
            EXPECT_LT(nSnap, 0) << "a refusal is a failure code";
        }
        EXPECT_TRUE(ImageOf(Resolution(nVideo))) << "video stopped after the still";
        EXPECT_TRUE(ImageOf(Resolution(nVideo)));
        ASSERT_EQ(Selvarion_Stop(h_), S_OK);
        // Reset after Stop, so the next round waits for its own still and is not satisfied by this
        // one. The lock ends with the loop body, before the next stream starts.
        std::lock_guard lock(s_.mtx);
        s_.nStills = 0;
    }
}

TEST_P(Conformance, CloseWhileStreamingReopenAndReplug) {
    ASSERT_EQ(StartPull(), S_OK);
    ASSERT_EQ(PullNext(), Resolution(0));
    // Closed without a Stop first, which is the point of this step. h_ is then cleared so TearDown
    // doesn't close the same handle again if the reopening fails.
    Selvarion_Close(h_);
    h_ = nullptr;
    ASSERT_TRUE(Open());
    ASSERT_EQ(StartPull(), S_OK);
    ASSERT_EQ(PullNext(), Resolution(0));
    testbed_->Unplug(*cam_);
    EXPECT_TRUE(s_.Wait([](Stream& s) { return s.nDisconnected > 0; })) << "no EVENT_DISCONNECTED";
    // The handle still has to be closed after its camera has gone.
    Selvarion_Close(h_);
    h_ = nullptr;
    {
        std::lock_guard lock(s_.mtx);
        // PullNext gives up as soon as either count is nonzero, so leftovers from the unplugged
        // camera would make the last pull report no image.
        s_.nDisconnected = 0;
        s_.nErrors = 0;
    }
    // Comes back at another address as a new camera. Open enumerates again instead of reusing the
    // old id, and cam_ now points at the new one.
    Plug(3);
    ASSERT_TRUE(Open());
    ASSERT_EQ(StartPull(), S_OK);
    EXPECT_EQ(PullNext(), Resolution(0));
}

// The end of the range is exclusive, so each TEST_P above runs once for every preset, from row 0
// to the last.
INSTANTIATE_TEST_SUITE_P(Rows, Conformance, ::testing::Range<size_t>(0, ProductPresets().size()), RowName);

}  // namespace
