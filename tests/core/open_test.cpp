// Open by id: prefix and white-balance mode, strict id, row by product id alone, the factory's
// arguments. Enumeration-based opens are covered by the simulated-device tests.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/open_camera.h"
#include "open_fake_factory.h"

namespace orvalix {
namespace {

using test::ScopedFakeFactory;

TEST(OpenById, PrefixIdAndProductDecideWhatIsBuilt) {
    const auto table = ProductTable();
    struct Case {
        const char* pszText;
        const char* pszIdToFactory;  // null: nothing is built
        int nWbMode;
        int nRow;
    } cases[] = {
        {"", nullptr, 0, 0},
        {"#", nullptr, 0, 0},
        {"$", nullptr, 0, 0},
        {"vx-1-7-1351", nullptr, 0, 0},
        {"vx-1-7-1351-3462", "vx-1-7-1351-3462", 1, 81},
        {"!vx-1-7-1351-3462", "vx-1-7-1351-3462", 1, 81},
        {"$vx-1-7-1351-3462", "vx-1-7-1351-3462", 0, 81},
        {"@vx-1-7-1351-3462", "vx-1-7-1351-3462", 0, 81},
        {"$$vx-1-7-1351-3462", nullptr, 0, 0},
        {"#vx-1-7-1351-3462", nullptr, 0, 0},
        {"vx-1-7-1351-3463", "vx-1-7-1351-3463", 1, 82},
        {"vx-2-9-5840-2859", "vx-2-9-5840-2859", 1, 2},  // second id of a row
        {"vx-1-7-4660-3462", "vx-1-7-4660-3462", 1, 81}, // vendor id is not looked at
        {"vx-1-7-1351-9999", nullptr, 0, 0},              // no such product
        {"vx-1-7-1351-0", nullptr, 0, 0},
        {"vx-1-7-1351-69000", nullptr, 0, 0},             // would wrap to another product
        {"vx-1-7-1351-3462x", nullptr, 0, 0},
        {"vx-1-7-1351- 3462", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        ScopedFakeFactory fake;
        BaseImpl* p = OpenById(c.pszText);
        if (c.pszIdToFactory == nullptr) {
            EXPECT_EQ(p, nullptr);
            EXPECT_TRUE(ScopedFakeFactory::Calls().empty());
            continue;
        }
        EXPECT_NE(p, nullptr);
        ASSERT_EQ(ScopedFakeFactory::Calls().size(), 1u);
        const auto& call = ScopedFakeFactory::Calls()[0];
        EXPECT_EQ(call.strId, c.pszIdToFactory);
        EXPECT_EQ(call.pszKey, nullptr);
        EXPECT_EQ(call.nWbMode, c.nWbMode);
        EXPECT_EQ(call.pModel, table[size_t(c.nRow)].pModelV2);
    }
}

TEST(OpenById, NullFromOpenAndOpenByIdAlike) {
    ScopedFakeFactory fake;
    EXPECT_EQ(OpenById(nullptr), nullptr);
    EXPECT_EQ(Open(""), nullptr);
    EXPECT_EQ(Open("#"), nullptr);
    EXPECT_EQ(Open("vx-1-7-1351"), nullptr);
    EXPECT_NE(Open("$vx-1-7-1351-3462"), nullptr);
    ASSERT_EQ(ScopedFakeFactory::Calls().size(), 1u);
    EXPECT_EQ(ScopedFakeFactory::Calls()[0].nWbMode, 0);
}

TEST(OpenById, TwoOpensOfOneIdBuildTwoObjects) {
    ScopedFakeFactory fake;
    BaseImpl* a = OpenById("vx-1-7-1351-3462");
    BaseImpl* b = OpenById("vx-1-7-1351-3462");
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(ScopedFakeFactory::Calls().size(), 2u);
}

BaseImpl* ThrowingCreate(const char*, const char*, int, const OrvalixModelInfoV2*) {
    throw std::runtime_error("construction failed");
}
BaseImpl* NullCreate(const char*, const char*, int, const OrvalixModelInfoV2*) { return nullptr; }

TEST(OpenById, FailingFactoryGivesNull) {
    {
        ScopedFakeFactory fake(&ThrowingCreate);
        EXPECT_EQ(OpenById("vx-1-7-1351-3462"), nullptr);
    }
    {
        ScopedFakeFactory fake(&NullCreate);
        EXPECT_EQ(OpenById("vx-1-7-1351-3462"), nullptr);
    }
}

TEST(OpenById, RowWithoutRecordOpensNothing) {
    ScopedFakeFactory fake;
    ProductEntry& row = ProductTable()[81];
    OrvalixModelInfoV2* pSaved = row.pModelV2;
    row.pModelV2 = nullptr;
    EXPECT_EQ(OpenById("vx-1-7-1351-3462"), nullptr);
    row.pModelV2 = pSaved;
    EXPECT_TRUE(ScopedFakeFactory::Calls().empty());
}

}  // namespace
}  // namespace orvalix
