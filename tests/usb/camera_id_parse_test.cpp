// The strict camera id parse of the device open.
#include <gtest/gtest.h>

#include "usb/camera_id_parse.h"

namespace orvalix::usb {
namespace {

// Runs ParseCameraId over a table of ids and compares the verdict and, for an accepted id, the
// four numbers. The whole string must match: 65535 is the largest number taken, leading zeros are
// allowed, and a sign, a space or a trailing character is refused.
TEST(ParseCameraId, AcceptsOnlyTheExactForm) {
    struct Case {
        const char* psz;
        bool bOk;
        CameraId id;
    };
    const Case cases[] = {
        {"vx-1-2-1351-3460", true, {1, 2, 1351, 3460}},
        {"vx-0-0-0-0", true, {0, 0, 0, 0}},
        {"vx-65535-65535-65535-65535", true, {65535, 65535, 65535, 65535}},
        {"vx-007-2-3-4", true, {7, 2, 3, 4}},
        {nullptr, false, {}},
        {"", false, {}},
        {"vx-", false, {}},
        {"vx-1-2-3", false, {}},
        {"vx-1-2-3-", false, {}},
        {"vx-1-2-3-4-", false, {}},
        {"vx-1-2-3-4 ", false, {}},
        {"vx-1-2-3-4x", false, {}},
        {"vx-65536-2-3-4", false, {}},
        {"vx-1-2-3-99999999999999999999", false, {}},
        {"vx--1-2-3-4", false, {}},
        {"vx-+1-2-3-4", false, {}},
        {"vx- 1-2-3-4", false, {}},
        {"VX-1-2-3-4", false, {}},
        {"!vx-1-2-3-4", false, {}},
        {"vx-1--2-3-4", false, {}},
    };
    for (const Case& c : cases) {
        const auto r = ParseCameraId(c.psz);
        ASSERT_EQ(r.has_value(), c.bOk) << (c.psz ? c.psz : "(null)");
        // A refused id has no value to read. The assert above ends the test on a wrong verdict,
        // before an empty result could be dereferenced.
        if (!r) continue;
        EXPECT_EQ(r->nBus, c.id.nBus);
        EXPECT_EQ(r->nAddress, c.id.nAddress);
        EXPECT_EQ(r->nVid, c.id.nVid);
        EXPECT_EQ(r->nPid, c.id.nPid);
    }
}

}  // namespace
}  // namespace orvalix::usb
