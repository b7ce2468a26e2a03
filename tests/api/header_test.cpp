// The public header on its own: every table entry has a plain prototype of the same type in both
// sets, the header compiles as strict C, and its result codes survive another header's S_OK.
#include <gtest/gtest.h>

#include <type_traits>

#include "api/api_table.h"

extern "C" int OrvalixHeaderCheckC(void);
extern "C" int OrvalixHeaderGuardCheckC(void);

namespace {

// A missing or differently typed prototype fails to compile here.
#define ORVALIX_SAME_TYPE_(ret, name, params, args)                                           \
    static_assert(std::is_same_v<decltype(&Orvalix_##name), ret(*) params>, #name " Orvalix_"); \
    static_assert(std::is_same_v<decltype(&Selvarion_##name), ret(*) params>, #name " Selvarion_");
ORVALIX_API(ORVALIX_SAME_TYPE_)
#undef ORVALIX_SAME_TYPE_

}  // namespace

TEST(Header, CompilesAsStrictCAndKeepsEveryResultCode) {
    EXPECT_EQ(OrvalixHeaderCheckC(), 16);
    // 0: all ten codes defined after another header defined S_OK and E_FAIL its own way.
    EXPECT_EQ(OrvalixHeaderGuardCheckC(), 0);
}
