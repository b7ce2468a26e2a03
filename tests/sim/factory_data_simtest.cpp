// The factory-data record builder.
#include <bzlib.h>
#include <gtest/gtest.h>

#include "sim/factory_data_builder.h"

namespace orvalix::sim::test {
namespace {

// Builds factory records and compares them with a layout worked out by hand. The length field
// gives the offset of the serial record at the end, and the bzip2 stream before it must unpack to
// what DefectPayload returns for the same lists. Le32 reads both size fields low byte first.
uint32_t Le32(const std::vector<uint8_t>& b, size_t n) {
    return b[n] | b[n + 1] << 8 | b[n + 2] << 16 | uint32_t{b[n + 3]} << 24;
}

const std::vector<uint8_t> kSerial = SerialRecord("AB", "240131235959", "0123456789ABCDEF0");

TEST(FactoryData, RecordLayout) {
    // Pixels are grouped by their quotients by 255: 300 is 1 * 255 + 45 and 600 is 2 * 255 + 90,
    // so the third pixel joins the first one's group across the second.
    const std::vector<std::vector<DefectPixel>> lists = {{{300, 600}, {10, 20}, {301, 601}}, {}};
    const std::vector<uint8_t> rec = FactoryRecord(kSerial, lists);
    const uint32_t nL = Le32(rec, kFactoryLengthOffset);
    ASSERT_EQ(rec.size(), nL + 32u);
    EXPECT_EQ(rec[kFactoryVersionOffset], '2');
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + nL, rec.end()), kSerial);

    const uint32_t nN = Le32(rec, kFactoryPayloadSizeOffset);
    // With 16 spare bytes, a stream slightly longer than announced still unpacks and fails on the
    // size check.
    std::vector<char> out(nN + 16);
    unsigned int nOut = static_cast<unsigned int>(out.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(out.data(), &nOut, const_cast<char*>(reinterpret_cast<const char*>(rec.data() + 9)),
                                         nL - 9, 0, 0),
              BZ_OK);
    ASSERT_EQ(nOut, nN);
    const std::vector<uint8_t> payload(out.begin(), out.begin() + nOut);
    EXPECT_EQ(payload, DefectPayload(lists));

    // '2', R = 2; list 0: M = 3, group (1, 2) with K = 2 (loY 90, 91; loX 45, 46), group (0, 0) with
    // K = 1; list 1: M = 0.
    const std::vector<uint8_t> expected = {'2', 2, 0, 3, 0, 0, 0, 1, 2, 2, 0, 90, 91, 45, 46,
                                           0,   0, 1, 0, 20, 10, 0, 0, 0, 0};
    EXPECT_EQ(payload, expected);
}

TEST(FactoryData, RejectsWhatCannotBeEncoded) {
    EXPECT_THROW(SerialRecord("A", "240131235959", "0123456789ABCDEF0"), std::invalid_argument);
    // 65280 / 255 is 256, too large for a group byte; 65279 gives 255, remainder 254.
    EXPECT_THROW(DefectPayload({{{255 * 255 + 255, 0}}}), std::invalid_argument);
    EXPECT_NO_THROW(DefectPayload({{{255 * 255 + 254, 255 * 255 + 254}}}));
    EXPECT_THROW(FactoryRecord({1, 2, 3}, {}), std::invalid_argument);
}

}  // namespace
}  // namespace orvalix::sim::test
