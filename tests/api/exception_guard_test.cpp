// No exception crosses an exported function.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "orvalix.h"
#include "support/fake_camera.h"

namespace {

// Throws from three slots, so that each exported call in the test meets an exception raised inside
// the camera.
class ThrowingCamera : public orvalix::test::FakeCamera {
public:
    int put_Hue(int) override { throw std::bad_alloc(); }
    int put_Gamma(int) override { throw std::runtime_error("x"); }
    void Close() override { throw std::runtime_error("x"); }
};

}  // namespace

TEST(ExceptionGuard, ExceptionsBecomeResultCodes) {
    ThrowingCamera cam;
    EXPECT_EQ(Orvalix_put_Hue(&cam, 1), E_OUTOFMEMORY);
    EXPECT_EQ(Selvarion_put_Gamma(&cam, 1), E_FAIL);
    // Close has no result to compare; the test passes here if no exception escapes.
    Orvalix_Close(&cam);
}
