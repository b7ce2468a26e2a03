// The demo under the launcher with the test chart: the picture it writes is upright, of the
// camera's size, and shows the chart's bars in their colours, in PNG and in PPM.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/product_entry.h"
#include "sim/frame_pattern.h"
#include "support/run_command.h"

namespace {

// Pixels are packed as three bytes, R, G, B, with no padding between rows. Both readers fill this
// same layout, so the checks need not know the file format.
struct Picture {
    unsigned nWidth = 0, nHeight = 0;
    std::vector<unsigned char> rgb;  // top row first
    // Nothing checks the range: x must be below nWidth and y below nHeight. At width 1280, At(2,
    // 1) starts at byte (1280 + 2) * 3 = 3846.
    const unsigned char* At(unsigned x, unsigned y) const { return &rgb[(size_t{y} * nWidth + x) * 3]; }
};

bool ReadPng(const std::string& szPath, Picture& pic) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, szPath.c_str())) return false;
    // Set before PNG_IMAGE_SIZE, which computes the buffer size from the format; libpng then
    // converts whatever the file stores to 8-bit RGB.
    png.format = PNG_FORMAT_RGB;
    pic.nWidth = png.width;
    pic.nHeight = png.height;
    pic.rgb.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, pic.rgb.data(), 0, nullptr) != 0;
}

bool ReadPpm(const std::string& szPath, Picture& pic) {
    std::ifstream f(szPath, std::ios::binary);
    std::string magic;
    unsigned nMax = 0;
    f >> magic >> pic.nWidth >> pic.nHeight >> nMax;
    // Takes the single whitespace byte that ends the header. Skipping whitespace with >> instead
    // could swallow pixel bytes of the same value.
    f.get();
    // A header that fails to parse leaves nMax at 0, so it is refused here before its sizes are
    // used.
    if (magic != "P6" || nMax != 255) return false;
    pic.rgb.resize(size_t{pic.nWidth} * pic.nHeight * 3);
    f.read(reinterpret_cast<char*>(pic.rgb.data()), static_cast<std::streamsize>(pic.rgb.size()));
    // A file with too few pixel bytes fails.
    return static_cast<size_t>(f.gcount()) == pic.rgb.size();
}

using DemoRun = orvalix::test::CommandOutcome;

DemoRun RunDemo(const std::string& szLauncherArgs, const std::string& szDemoArgs) {
    return orvalix::test::RunCommand(std::string(SIMCAM_RUN_PATH) + " " + szLauncherArgs +
                                     " -- " ORVALIX_DEMO_PATH " " + szDemoArgs);
}

std::string TempPath(const char* pszExt) {
    // The process id keeps test processes running side by side from sharing a file.
    return (testing::TempDir() + "orvalix-demo-" + std::to_string(getpid()) + pszExt);
}

// ProdSony05: a colour camera of modest size, so a few frames stream quickly.
constexpr uint16_t kPid = 0x0B4D;

TEST(Demo, WritesTheChartUprightWithItsColours) {
    const orvalix::ProductEntry* pRow = orvalix::FindProduct(kPid);
    ASSERT_NE(pRow, nullptr);
    const unsigned nW = pRow->pModelV2->resolutions[0].width, nH = pRow->pModelV2->resolutions[0].height;

    for (const char* pszExt : {".png", ".ppm"}) {
        SCOPED_TRACE(pszExt);
        const std::string szFile = TempPath(pszExt);
        const DemoRun r = RunDemo("--pattern bars --camera ProdSony05", "-c 0 -n 3 -o " + szFile);
        ASSERT_EQ(r.nStatus, 0) << r.szOut;
        for (const char* psz : {"model    ProdSony05", "id       vx-", "serial   ", "firmware ", "hardware "})
            EXPECT_NE(r.szOut.find(psz), std::string::npos) << psz << "\n" << r.szOut;

        Picture pic;
        ASSERT_TRUE(std::string(pszExt) == ".png" ? ReadPng(szFile, pic) : ReadPpm(szFile, pic));
        // Removed before the checks below, so a wrong size or colour leaves no file behind.
        std::remove(szFile.c_str());
        ASSERT_EQ(pic.nWidth, nW);
        ASSERT_EQ(pic.nHeight, nH);

        // The mark is in the top-left corner: dark there, the white bar below it at the bottom.
        const unsigned nMark = std::min(nW, nH) / 8;
        // Both samples lie half a mark from the edges: at 1280 x 960 nMark is 120, giving (60, 60)
        // and (60, 899). A flipped picture would swap them.
        for (unsigned c = 0; c < 3; ++c) {
            EXPECT_LT(pic.At(nMark / 2, nMark / 2)[c], 64) << "mark missing top left: upside down?";
            EXPECT_GT(pic.At(nMark / 2, nH - 1 - nMark / 2)[c], 160);
        }
        // Each bar's centre, halfway down: full channels bright, empty ones dark.
        for (unsigned k = 0; k < 8; ++k) {
            // Odd sixteenths of the width are the bar centres: at 1280, bar 0 is sampled at 80 and
            // bar 7 at 1200.
            const unsigned char* p = pic.At((2 * k + 1) * nW / 16, nH / 2);
            const auto& want = orvalix::sim::kChartBars[k];
            const unsigned char aWant[3] = {want.r, want.g, want.b};
            for (unsigned c = 0; c < 3; ++c) {
                // The chart's channels count only as on or off; the gap between the limits
                // tolerates colour processing but fails a washed-out bar.
                if (aWant[c]) EXPECT_GT(p[c], 160) << "bar " << k << " channel " << c;
                else EXPECT_LT(p[c], 96) << "bar " << k << " channel " << c;
            }
        }
    }
}

TEST(Demo, RefusesBadArgumentsAndAMissingCamera) {
    // Status 2 marks a refused argument, status 1 a camera that was not found.
    EXPECT_EQ(RunDemo("--camera ProdSony05", "-n 0").nStatus, 2);
    EXPECT_EQ(RunDemo("--camera ProdSony05", "-o picture.jpg").nStatus, 2);
    EXPECT_EQ(RunDemo("--camera ProdSony05", "-c 3").nStatus, 1);
    EXPECT_EQ(RunDemo("--camera ProdSony05", "-c NoSuchModel").nStatus, 1);
    EXPECT_EQ(RunDemo("--pattern stripes --camera ProdSony05", "").nStatus, 2);
}

}  // namespace
