/*
 * Compares the row packs of 16-bit colour images to 8-bit output with PackRgb48ToRgb24, the plain
 * pack that serves as the reference. Each random image goes through the direct pack, the pack
 * through one curve table, the pack through a table per colour, and the pack in place, and the
 * output bytes must agree, row padding included. The table forms fold the curve or the levels into
 * a lookup, so their reference applies these steps to the samples first and packs afterwards. A
 * second test makes unusable calls and expects an untouched destination.
 */
#include "pipeline/process_frame_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "pipeline/debayer.h"

namespace orvalix {
namespace {

// The row pack against the reference pack, between buffers and in place, on seeded random samples
// with high bits set, for every pixel form, depth and small or odd size.
TEST(ProcessFramePack, EqualsTheReferencePack) {
    std::mt19937 rng(4242);
    for (int nPixel : {1, 3, 4}) {
        for (int nBits = 8; nBits <= 16; ++nBits) {
            for (int w : {1, 2, 3, 5, 8, 9, 10, 11, 16, 37}) {
                for (int h : {1, 2, 7}) {
                    const size_t nSamples = nPixel == 1 ? 1 : 3;
                    // Source rows are rounded up to an even number of 16-bit samples, so each row
                    // fills whole groups of four bytes: 3 colour pixels are 9 samples and take 10.
                    const size_t nSrcRow = (nSamples * w + 1) & ~size_t(1);
                    std::vector<uint16_t> src(nSrcRow * h);
                    for (uint16_t& v : src) v = static_cast<uint16_t>(rng());
                    // Destination rows are padded to four bytes: 5 pixels of 3 bytes are 15 and
                    // take 16. Both buffers start with the same marker, so a padding byte that
                    // only one pack writes shows as a difference.
                    const size_t nDst = ((size_t(nPixel) * w + 3) & ~size_t(3)) * h;
                    std::vector<uint8_t> want(nDst, 0xA5), got(nDst, 0xA5);
                    PackRgb48ToRgb24(src.data(), want.data(), w, h, nPixel, nBits);
                    PackRgb48Rows(src.data(), got.data(), w, h, nPixel, nBits);
                    ASSERT_EQ(got, want) << "pixel " << nPixel << " bits " << nBits << " " << w << "x" << h;

                    // Through a curve shorter than the samples' range: the curve then the pack.
                    std::vector<uint16_t> curve(size_t(1) << nBits);
                    // The curve has 2^nBits entries, so its size less one is a mask that keeps
                    // every random value within the depth.
                    for (uint16_t& v : curve) v = static_cast<uint16_t>(rng() & (curve.size() - 1));
                    std::vector<uint16_t> curved = src;
                    // A sample past the end of the curve takes its last entry: at 10 bits a sample
                    // of 65535 reads entry 1023. The table built from this curve must give the
                    // same result for such samples.
                    for (uint16_t& v : curved) v = curve[std::min<size_t>(v, curve.size() - 1)];
                    PackRgb48ToRgb24(curved.data(), want.data(), w, h, nPixel, nBits);
                    const std::vector<uint16_t> kept = src;
                    std::vector<uint8_t> table(kPackCurveEntries);
                    BuildPackCurve(curve.data(), curve.size(), nBits, table.data());
                    PackRgb48RowsThroughTable(src.data(), got.data(), w, h, nPixel, nBits, table.data());
                    ASSERT_EQ(got, want) << "through a curve, pixel " << nPixel << " bits " << nBits;
                    ASSERT_EQ(src, kept);

                    // Colour pixels through a level table per colour, then the curve or none: the
                    // levels, the curve, then the pack.
                    if (nPixel != 1) {
                        std::vector<uint16_t> aLevel[3];
                        for (auto& l : aLevel) {
                            l.resize(kPackCurveEntries);
                            for (uint16_t& v : l) v = static_cast<uint16_t>(rng());
                        }
                        const uint16_t* const apLevel[3] = {aLevel[0].data(), aLevel[1].data(), aLevel[2].data()};
                        std::vector<uint8_t> tables(kPackTableBytes);
                        for (bool bCurve : {true, false}) {
                            std::vector<uint16_t> levelled = src;
                            for (size_t i = 0; i < levelled.size(); ++i) {
                                // Padding samples of a row pack to nothing; their colour does not matter.
                                uint16_t& v = levelled[i];
                                // The position within the row, not within the image, gives the
                                // colour. A 3-pixel row has 10 samples, so sample 10 starts the
                                // next row as colour 0, where a plain i % 3 would say colour 1.
                                v = aLevel[(i % nSrcRow) % 3][v];
                                if (bCurve) v = curve[std::min<size_t>(v, curve.size() - 1)];
                            }
                            PackRgb48ToRgb24(levelled.data(), want.data(), w, h, nPixel, nBits);
                            BuildPackTables(apLevel, bCurve ? curve.data() : nullptr, curve.size(), nBits,
                                            tables.data());
                            PackRgb48RowsThroughTables(src.data(), got.data(), w, h, nPixel, nBits, tables.data());
                            ASSERT_EQ(got, want) << "through levels, curve " << bCurve << ", pixel " << nPixel
                                                 << " bits " << nBits << " " << w << "x" << h;
                            ASSERT_EQ(src, kept);
                        }
                    }

                    // Source and destination are the same memory here, so a row must be read
                    // before its packed bytes overwrite it. Only the first nDst bytes are
                    // compared, since the rest of the buffer is left-over source.
                    std::vector<uint16_t> a = src, b = src;
                    PackRgb48ToRgb24(a.data(), reinterpret_cast<uint8_t*>(a.data()), w, h, nPixel, nBits);
                    PackRgb48Rows(b.data(), reinterpret_cast<uint8_t*>(b.data()), w, h, nPixel, nBits);
                    ASSERT_EQ(std::memcmp(a.data(), b.data(), nDst), 0) << "in place, pixel " << nPixel;
                }
            }
        }
    }
}

TEST(ProcessFramePack, RefusesWhatTheReferenceRefuses) {
    std::vector<uint16_t> src(64, 0x0FFF);
    std::vector<uint8_t> dst(64, 0xA5);
    // Each call has one unusable argument, in turn: a pixel size of 2, a depth of 7, a depth of
    // 17, a width of 0 and a null source. One check at the end is enough, as any write would leave
    // its trace in the shared buffer.
    PackRgb48Rows(src.data(), dst.data(), 4, 2, 2, 12);
    PackRgb48Rows(src.data(), dst.data(), 4, 2, 3, 7);
    PackRgb48Rows(src.data(), dst.data(), 4, 2, 3, 17);
    PackRgb48Rows(src.data(), dst.data(), 0, 2, 3, 12);
    PackRgb48Rows(nullptr, dst.data(), 4, 2, 3, 12);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xA5));
}

}  // namespace
}  // namespace orvalix
