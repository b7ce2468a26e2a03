// The shared device-class operations as the simulated camera receives them.
#include <memory>

#include "families/framework/device_ops.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using sim::BoardClass;
using sim::Op;

using Writes = std::vector<std::pair<Op, std::pair<uint32_t, uint32_t>>>;

// Reduces the log to operation, register and value in their logged order, so that a whole sequence
// can be compared with a single ==.
Writes Requests(const std::vector<sim::LogEntry>& log) {
    Writes out;
    for (const sim::LogEntry& e : VendorEntries(log)) out.push_back({e.eOp, {e.nReg, e.nValue}});
    return out;
}

// A Sony-board family with the shared sensor state.
class SonyFamilyDevice : public Exposed<CEzusbSony> {
public:
    using Exposed<CEzusbSony>::Exposed;
    // Resync changes the state through this virtual method; routing it to SetSensorStateIsp makes
    // the change visible as register writes in the simulated camera's log.
    int SetSensorState(uint16_t nState) override { return SetSensorStateIsp(*this, nState); }
};

class DeviceOpsSimTest : public UsbSimTest {};

// A state change is two writes to 0x0A00, first 0 and then the requested state. The two functions
// differ in the operation that carries them, WriteRegister or WriteAuxRegister.
TEST_F(DeviceOpsSimTest, SensorStateWritesStopThenState) {
    sim::SimCamera& sony = Add(Config(BoardClass::Sony));
    auto dev = OpenDevice<CEzusbSony>(sony);
    EXPECT_EQ(SetSensorStateIsp(*dev, 0xFFFF), S_OK);
    EXPECT_EQ(Requests(sony.Log()), (Writes{{Op::WriteRegister, {0x0A00, 0}}, {Op::WriteRegister, {0x0A00, 0xFFFF}}}));

    sim::SimCamera& cmos = Add(Config(BoardClass::Cmos, 1, 3));
    auto dev2 = OpenDevice<CEzusbCmos>(cmos);
    EXPECT_EQ(SetSensorStateAux(*dev2, 5), S_OK);
    EXPECT_EQ(Requests(cmos.Log()),
              (Writes{{Op::WriteAuxRegister, {0x0A00, 0}}, {Op::WriteAuxRegister, {0x0A00, 5}}}));
}

TEST_F(DeviceOpsSimTest, ResyncInVideoAndTriggerMode) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    SonyFamilyDevice dev(0x8000, cam.config().nEndpoint, nullptr, IdOf(cam.config()).c_str());
    dev.SetClock(&clock_);
    ASSERT_TRUE(dev.Open(true));
    // Drops whatever opening the device logged, so that only the requests of the two Resync calls
    // are compared.
    cam.ClearLog();
    Resync(dev, clock_);
    dev.nTriggerMode = 1;
    Resync(dev, clock_);
    std::vector<Op> ops;
    std::vector<uint32_t> states;
    for (const auto& [eOp, rv] : Requests(cam.Log())) {
        ops.push_back(eOp);
        if (eOp == Op::WriteRegister) {
            EXPECT_EQ(rv.first, 0x0A00u);
            states.push_back(rv.second);
        }
    }
    // Each Resync sends its two state writes before the Sync request.
    EXPECT_EQ(ops, (std::vector<Op>{Op::WriteRegister, Op::WriteRegister, Op::Sync, Op::WriteRegister,
                                    Op::WriteRegister, Op::Sync}));
    // Video mode ends in state 0xFFFF. In trigger mode the requested state is 0 itself, so 0 is
    // written twice; the second write is not left out as a repeat.
    EXPECT_EQ(states, (std::vector<uint32_t>{0, 0xFFFF, 0, 0}));
}

TEST_F(DeviceOpsSimTest, TemperatureInTenths) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = OpenDevice<CEzusbSony>(cam);
    struct Case {
        float fCelsius;
        int16_t nTenths;
    };
    // The tenths are cut toward zero: 23.875 gives 238.75 and so 238, -0.125 gives -1.25 and so
    // -1, while -40.5 is exactly -405.
    for (const Case c : {Case{23.875f, 238}, Case{-0.125f, -1}, Case{-40.5f, -405}}) {
        cam.WithState([&c](sim::CameraState& s) { s.config.fTemperature = c.fCelsius; });
        int16_t t = 0;
        ASSERT_EQ(GetTemperature(*dev, &t), S_OK);
        EXPECT_EQ(t, c.nTenths) << c.fCelsius;
    }
}

}  // namespace
}  // namespace orvalix::usb::test
