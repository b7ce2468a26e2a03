/*
 * Checks both directions of the camera id text, "vx-" followed by bus, address, vendor id and
 * product id as decimal numbers from 0 to 65535. Parsing is strict: it yields a value for the
 * whole text or nothing at all. Formatting must produce text that the parser takes back.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/camera_id.h"

namespace orvalix {
namespace {

// Leading zeros are allowed and the numbers stay decimal: "01351" is 1351, not an octal value.
TEST(CameraId, AcceptsFourNumbersUpTo65535) {
    struct Case {
        const char* psz;
        CameraId want;
    } cases[] = {
        {"vx-1-7-1351-3462", {1, 7, 1351, 3462}},
        {"vx-0-0-0-0", {0, 0, 0, 0}},
        {"vx-65535-65535-65535-65535", {65535, 65535, 65535, 65535}},
        {"vx-001-007-01351-3462", {1, 7, 1351, 3462}},
    };
    for (const Case& c : cases) {
        const auto id = ParseCameraId(c.psz);
        ASSERT_TRUE(id) << c.psz;
        EXPECT_EQ(id->nBus, c.want.nBus) << c.psz;
        EXPECT_EQ(id->nAddress, c.want.nAddress) << c.psz;
        EXPECT_EQ(id->nVid, c.want.nVid) << c.psz;
        EXPECT_EQ(id->nPid, c.want.nPid) << c.psz;
    }
}

TEST(CameraId, RejectsEverythingElse) {
    const char* cases[] = {
        nullptr,
        "",
        "vx-",
        "vx-1-7-1351",            // three numbers
        "vx-1-7-1351-3462-5",     // five numbers
        "vx-1-7-1351-3462x",      // trailing text
        "vx-1-7-1351-3462 ",      // trailing blank
        "vx-1-7-1351-69000",      // wraps to 0x0D88 with a lenient parse
        "vx-1-7-1351-65536",
        "vx-1-7-1351-99999999999999999999",
        "vx-1-7-1351-+3462",      // sign
        "vx-1-7-1351--3462",
        "vx-1-7- 1351-3462",      // blank
        "vx-1-7--1351-3462",
        "vx-1-7-1351-",
        "vx--7-1351-3462",
        "vx-1-7-0x547-3462",
        "$vx-1-7-1351-3462",      // open prefix is not part of the id
        "VX-1-7-1351-3462",
        "vy-1-7-1351-3462",
        "vx_1-7-1351-3462",
        " vx-1-7-1351-3462",
    };
    // Streaming a null char pointer is not allowed, so the message uses a text in its place.
    for (const char* psz : cases) EXPECT_FALSE(ParseCameraId(psz)) << (psz ? psz : "(null)");
}

TEST(CameraId, FormatRoundTrips) {
    char sz[kCameraIdMax];
    // The result is the length without the terminator. 0x0547 is written as 1351 and 0x0D86 as
    // 3462, which gives 16 characters.
    EXPECT_EQ(FormatCameraId({1, 7, 0x0547, 0x0D86}, sz, sizeof sz), 16);
    EXPECT_STREQ(sz, "vx-1-7-1351-3462");
    // The longest id has 2 + 4 x 6 = 26 characters, so the buffer size of 27 fits it exactly with
    // its terminator.
    EXPECT_EQ(FormatCameraId({65535, 65535, 65535, 65535}, sz, sizeof sz), int(kCameraIdMax) - 1);
    const auto id = ParseCameraId(sz);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->nPid, 65535);
}

}  // namespace
}  // namespace orvalix
