// simcam-run: a libusb client and Debian's lsusb see the simulated cameras.
#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"

namespace {

using Outcome = orvalix::test::CommandOutcome;

// Runs the launcher as a separate process and judges it by exit status and captured output.
// Arguments before "--" describe the cameras, and what follows is the command that must see them
// through USB.
Outcome Launch(const std::string& szArgs) {
    return orvalix::test::RunCommand(std::string(SIMCAM_RUN_PATH) + " " + szArgs);
}

TEST(Launcher, ProbeFindsTheSimulatedCameras) {
    // The second camera names no address and is expected at 2; the first names no bcd and is
    // expected to report 0100.
    const Outcome r = Launch("--camera ProdSony12 --bus 1 --addr 4 --camera ProdCmos11 --bus 2 --bcd 0x0310 -- " SIMCAM_PROBE_PATH);
    EXPECT_EQ(r.nStatus, 0) << r.szOut;
    EXPECT_NE(r.szOut.find("bus 1 address 4 id 0547:0d84 bcd 0100 ready 8"), std::string::npos) << r.szOut;
    EXPECT_NE(r.szOut.find("bus 2 address 2 id 0547:0b8c bcd 0310 ready 8"), std::string::npos) << r.szOut;
}

TEST(Launcher, LsusbListsTheSimulatedCameras) {
    // Address 4 may repeat because the buses differ, and --pid starts a camera without a preset.
    const Outcome r = Launch("--camera ProdSony12 --bus 1 --addr 4 --camera ProdSony12 --bus 3 --addr 4 "
                         "--pid 0x1234 --vid 0x16d0 --bus 2 --addr 9 --board cmos --speed 480 -- lsusb");
    EXPECT_EQ(r.nStatus, 0) << r.szOut;
    for (const char* psz : {"Bus 001 Device 004: ID 0547:0d84", "Bus 003 Device 004: ID 0547:0d84",
                            "Bus 002 Device 009: ID 16d0:1234"})
        EXPECT_NE(r.szOut.find(psz), std::string::npos) << psz << "\n" << r.szOut;
}

TEST(Launcher, ExitStatusAndBadArguments) {
    // Status 1 is that of the command itself, passed through; the launcher's own refusals below
    // give 2.
    EXPECT_EQ(Launch("--camera ProdSony01 -- false").nStatus, 1);
    EXPECT_EQ(Launch("--camera NoSuchCamera -- true").nStatus, 2);
    EXPECT_EQ(Launch("--bus 1 -- true").nStatus, 2);                          // no product
    EXPECT_EQ(Launch("--pid 5 --addr 3 --pid 6 --addr 3 -- true").nStatus, 2);  // address twice
    EXPECT_EQ(Launch("--camera ProdSony01").nStatus, 2);                      // no command
}

}  // namespace
