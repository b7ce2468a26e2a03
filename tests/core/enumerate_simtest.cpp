// Enumeration and enumeration-based open against simulated devices on the umockdev bus.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/base_impl.h"
#include "core/enumerate.h"
#include "core/open_camera.h"
#include "core/product_entry.h"
#include "open_fake_factory.h"
#include "sim/testbed.h"

namespace orvalix {
namespace {

using test::ScopedFakeFactory;

// A result record that still holds this byte throughout was not written by the enumeration.
constexpr unsigned char kSentinel = 0xA5;

class EnumerateSim : public ::testing::Test {
protected:
    sim::SimCamera& Add(uint16_t nVid, uint16_t nPid, uint8_t nBus, uint8_t nAddress) {
        sim::CameraConfig config;
        config.nVendorId = nVid;
        config.nProductId = nPid;
        config.nBus = nBus;
        config.nAddress = nAddress;
        return tb.AddCamera(config);
    }
    // The array is taken by reference so that sizeof covers all N elements; a pointer parameter
    // would fill only a pointer's worth of bytes.
    template <class T, size_t N>
    static void Poison(T (&a)[N]) {
        std::memset(a, kSentinel, sizeof a);
    }
    // Looks at the raw bytes, padding included, so a write to a single field shows. A write that
    // happens to store 0xA5 goes unseen.
    template <class T>
    static bool Untouched(const T& inst) {
        const auto* p = reinterpret_cast<const unsigned char*>(&inst);
        for (size_t i = 0; i < sizeof inst; ++i)
            if (p[i] != kSentinel) return false;
        return true;
    }
    // Enumeration and open never talk to the device.
    void ExpectNoTraffic(sim::SimCamera& cam) {
        EXPECT_TRUE(cam.Log().empty());
        EXPECT_EQ(tb.UrbsInFlight(cam), 0u);
        EXPECT_EQ(tb.Claims(cam), 0u);
    }

    // Each test gets a new fixture and so its own bus: cameras added in one test never show up in
    // another's enumeration.
    sim::Testbed tb;
};

TEST_F(EnumerateSim, NoCameraLeavesTheArrayAlone) {
    OrvalixInstV2 a[kMaxEnumCameras];
    OrvalixInst b[kMaxEnumCameras];
    Poison(a);
    Poison(b);
    EXPECT_EQ(EnumV2(a), 0u);
    EXPECT_EQ(Enum(b), 0u);
    for (unsigned i = 0; i < kMaxEnumCameras; ++i) {
        EXPECT_TRUE(Untouched(a[i])) << i;
        EXPECT_TRUE(Untouched(b[i])) << i;
    }
    // With the fake factory in place, the empty call list shows that the opens gave up before
    // asking for a camera object, not that a factory returned null.
    ScopedFakeFactory fake;
    EXPECT_EQ(Open(nullptr), nullptr);
    EXPECT_EQ(Open("$"), nullptr);
    EXPECT_EQ(OpenByIndex(0), nullptr);
    EXPECT_TRUE(ScopedFakeFactory::Calls().empty());
}

TEST_F(EnumerateSim, OneCameraGivesItsIdNameAndRecords) {
    sim::SimCamera& cam = Add(0x0547, 0x0D86, 1, 7);
    // Row 81 is the table row of 0x0547/0x0D86. The index is fixed here, so inserting or moving
    // rows ahead of it breaks this test.
    const ProductEntry& row = ProductTable()[81];

    OrvalixInstV2 a[kMaxEnumCameras];
    Poison(a);
    ASSERT_EQ(EnumV2(a), 1u);
    EXPECT_STREQ(a[0].szDisplayName, "ProdSony01");
    // The id is bus, address, vendor and product in decimal: 0x0547 is 1351 and 0x0D86 is 3462.
    EXPECT_STREQ(a[0].szId, "vx-1-7-1351-3462");
    EXPECT_EQ(a[0].pModel, row.pModelV2);
    for (unsigned i = 1; i < kMaxEnumCameras; ++i) EXPECT_TRUE(Untouched(a[i])) << i;

    OrvalixInst b[kMaxEnumCameras];
    Poison(b);
    ASSERT_EQ(Enum(b), 1u);
    EXPECT_STREQ(b[0].szDisplayName, "ProdSony01");
    EXPECT_STREQ(b[0].szId, "vx-1-7-1351-3462");
    // Both enumerations report the same name and id but point to different model records of the
    // row: pModelV2 above, pModel here.
    EXPECT_EQ(b[0].pModel, row.pModel);
    EXPECT_EQ(b[0].pModel->nFlag, 0x836B24C1u);
    for (unsigned i = 1; i < kMaxEnumCameras; ++i) EXPECT_TRUE(Untouched(b[i])) << i;
    ExpectNoTraffic(cam);
}

TEST_F(EnumerateSim, OnlySupportedVendorAndProductAreListed) {
    Add(0x0547, 0x0D86, 1, 7);   // listed
    Add(0x1234, 0x0D87, 1, 8);   // other vendor
    Add(0x0547, 0x9999, 1, 9);   // unknown product
    Add(0x16D0, 0x0B2B, 2, 3);   // second vendor id, second id of row 2
    OrvalixInstV2 a[kMaxEnumCameras]{};
    ASSERT_EQ(EnumV2(a), 2u);
    // A set, because the order in which the two cameras are reported is not part of what is
    // tested.
    std::set<std::string> ids{a[0].szId, a[1].szId};
    EXPECT_EQ(ids, (std::set<std::string>{"vx-1-7-1351-3462", "vx-2-3-5840-2859"}));
    for (int i = 0; i < 2; ++i) {
        // The row is chosen by the id found at this position, so the check holds in either order.
        const bool bRow2 = std::string(a[i].szId) == "vx-2-3-5840-2859";
        const ProductEntry* pRow = &ProductTable()[bRow2 ? 2 : 81];
        EXPECT_EQ(a[i].pModel, pRow->pModelV2);
        EXPECT_STREQ(a[i].szDisplayName, pRow->pModelV2->pName);
    }
}

// Twins with equal record contents still get each its own row's records.
TEST_F(EnumerateSim, TwinRowsMapToTheirOwnOlderRecord) {
    Add(0x0547, 0x8031, 1, 10);  // row 8
    Add(0x0547, 0x8306, 1, 11);  // row 9
    OrvalixInst b[kMaxEnumCameras]{};
    ASSERT_EQ(Enum(b), 2u);
    for (int i = 0; i < 2; ++i) {
        const bool bRow8 = std::string(b[i].szId) == "vx-1-10-1351-32817";
        // Compares addresses, since comparing contents could not tell the twins apart.
        EXPECT_EQ(b[i].pModel, ProductTable()[bRow8 ? 8 : 9].pModel) << b[i].szId;
    }
    // Without this the loop would also pass if both table rows pointed to one shared record.
    EXPECT_NE(b[0].pModel, b[1].pModel);
}

TEST_F(EnumerateSim, AtMostSixteenAreReported) {
    // One camera more than fits, at addresses 20 to 36 of bus 3.
    for (uint8_t i = 0; i < 17; ++i) Add(0x0547, 0x0D86, 3, static_cast<uint8_t>(20 + i));
    // The four spare elements catch an overrun: a seventeenth record would land in a[16] and spoil
    // its fill bytes instead of writing past the array.
    OrvalixInstV2 a[kMaxEnumCameras + 4];
    Poison(a);
    ASSERT_EQ(EnumV2(a), kMaxEnumCameras);
    std::set<std::string> ids;
    for (unsigned i = 0; i < kMaxEnumCameras; ++i) ids.insert(a[i].szId);
    // A full set of distinct ids shows that no camera was reported twice to reach the count.
    EXPECT_EQ(ids.size(), kMaxEnumCameras);
    for (unsigned i = kMaxEnumCameras; i < kMaxEnumCameras + 4; ++i) EXPECT_TRUE(Untouched(a[i])) << i;
    OrvalixInst b[kMaxEnumCameras + 4];
    Poison(b);
    ASSERT_EQ(Enum(b), kMaxEnumCameras);
    for (unsigned i = kMaxEnumCameras; i < kMaxEnumCameras + 4; ++i) EXPECT_TRUE(Untouched(b[i])) << i;
}

TEST_F(EnumerateSim, OpenFirstAndByIndexTakeTheEnumeratedId) {
    sim::SimCamera& cam = Add(0x0547, 0x0D86, 1, 7);
    ScopedFakeFactory fake;
    // All four texts select the first camera; they differ in the white balance mode handed to the
    // factory, 1 for null and "!", 0 for "$" and "@".
    const struct {
        const char* pszText;
        int nWbMode;
    } cases[] = {{nullptr, 1}, {"!", 1}, {"$", 0}, {"@", 0}};
    for (const auto& c : cases) {
        // Emptied for each case, so that the size of 1 and entry 0 below belong to this open
        // alone.
        ScopedFakeFactory::Calls().clear();
        EXPECT_NE(Open(c.pszText), nullptr) << (c.pszText ? c.pszText : "(null)");
        ASSERT_EQ(ScopedFakeFactory::Calls().size(), 1u);
        EXPECT_EQ(ScopedFakeFactory::Calls()[0].strId, "vx-1-7-1351-3462");
        EXPECT_EQ(ScopedFakeFactory::Calls()[0].nWbMode, c.nWbMode);
    }
    ScopedFakeFactory::Calls().clear();
    EXPECT_NE(OpenByIndex(0), nullptr);
    // With one camera, index 1 is just past the end and 0xFFFFFFFF is the largest index. Neither
    // may reach the factory, which the single recorded call below confirms.
    EXPECT_EQ(OpenByIndex(1), nullptr);
    EXPECT_EQ(OpenByIndex(0xFFFFFFFFu), nullptr);
    ASSERT_EQ(ScopedFakeFactory::Calls().size(), 1u);
    EXPECT_EQ(ScopedFakeFactory::Calls()[0].strId, "vx-1-7-1351-3462");
    EXPECT_EQ(ScopedFakeFactory::Calls()[0].nWbMode, 1);
    ExpectNoTraffic(cam);

    // Opening does not need the device: an unplugged camera's id still opens.
    tb.Unplug(cam);
    ScopedFakeFactory::Calls().clear();
    EXPECT_NE(Open("vx-1-7-1351-3462"), nullptr);
    // Null needs an enumerated camera and now finds none, while the explicit id above needs no
    // enumeration. The call count therefore stays at 1.
    EXPECT_EQ(Open(nullptr), nullptr);
    EXPECT_EQ(ScopedFakeFactory::Calls().size(), 1u);
}

TEST_F(EnumerateSim, OneProductOnTwoBusesOpensTwice) {
    // Vendor, product and address are equal, so only the bus number keeps the two ids apart.
    sim::SimCamera& a = Add(0x0547, 0x0D84, 1, 5);
    sim::SimCamera& b = Add(0x0547, 0x0D84, 2, 5);
    OrvalixInstV2 inst[kMaxEnumCameras]{};
    ASSERT_EQ(EnumV2(inst), 2u);
    EXPECT_EQ(std::set<std::string>({inst[0].szId, inst[1].szId}),
              (std::set<std::string>{"vx-1-5-1351-3460", "vx-2-5-1351-3460"}));
    EXPECT_EQ(inst[0].pModel, inst[1].pModel);

    ScopedFakeFactory fake;
    BaseImpl* p0 = OpenByIndex(0);
    BaseImpl* p1 = OpenByIndex(1);
    EXPECT_NE(p0, nullptr);
    EXPECT_NE(p1, nullptr);
    EXPECT_NE(p0, p1);
    ASSERT_EQ(ScopedFakeFactory::Calls().size(), 2u);
    // Two different ids show that the indexes reached different cameras, without fixing which one
    // comes first.
    EXPECT_NE(ScopedFakeFactory::Calls()[0].strId, ScopedFakeFactory::Calls()[1].strId);
    ExpectNoTraffic(a);
    ExpectNoTraffic(b);
}

// With the real factories: two independent camera objects of their family, nothing sent.
TEST_F(EnumerateSim, RealFactoriesOpenTwoIndependentCameras) {
    sim::SimCamera& a = Add(0x0547, 0x0D84, 1, 5);
    sim::SimCamera& b = Add(0x0547, 0x0D84, 2, 5);
    OrvalixT* h0 = Orvalix_OpenByIndex(0);
    OrvalixT* h1 = Orvalix_OpenByIndex(1);
    ASSERT_NE(h0, nullptr);
    ASSERT_NE(h1, nullptr);
    EXPECT_NE(h0, h1);
    char szName0[64] = {}, szName1[64] = {};
    EXPECT_EQ(BaseImpl::FromHandle(h0)->get_ModelName(szName0), S_OK);
    EXPECT_EQ(BaseImpl::FromHandle(h1)->get_ModelName(szName1), S_OK);
    EXPECT_STREQ(szName0, szName1);
    // The names match because the product is the same; separate USB device objects show that the
    // handles do not share their connection state.
    EXPECT_NE(BaseImpl::FromHandle(h0)->pUsbDevice, BaseImpl::FromHandle(h1)->pUsbDevice);
    // Closing comes before the traffic checks, so these cover the open, the name query and the
    // close together.
    Orvalix_Close(h0);
    Orvalix_Close(h1);
    ExpectNoTraffic(a);
    ExpectNoTraffic(b);
}

}  // namespace
}  // namespace orvalix
