// The usbfs emulation: a umockdev testbed whose device nodes are served by an ioctl handler that
// speaks usbfs to an unchanged libusb, with URBs completed from a simulator thread. One Testbed per
// process at a time; the process must run under umockdev's preload (umockdev-wrapper). Close every
// libusb handle on its devices before the Testbed goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/personality.h"
#include "sim/sim_camera.h"
#include "sim/sim_types.h"

namespace orvalix::sim {

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Attaches the handler to the device node, then adds the device (libusb sees a hot-plug
    // arrival). Throws std::invalid_argument for a zero id or a bus/address already in use.
    SimCamera& AddCamera(const CameraConfig& config, std::unique_ptr<Personality> pPersonality = nullptr);

    // Completes the camera's flying URBs with -ENODEV, fails later requests with ENODEV, sends the
    // "remove" uevent and removes the device.
    void Unplug(SimCamera& camera);

    SimCamera* Find(uint8_t nBus, uint8_t nAddress);
    std::vector<SimCamera*> Cameras();

    // URBs submitted on the camera's node and not yet reaped (completed or not).
    size_t UrbsInFlight(const SimCamera& camera) const;
    // Most URBs that were in flight at the same time on the camera's bulk endpoint.
    size_t PeakBulkUrbsInFlight(const SimCamera& camera) const;
    // Client connections (open fds) that hold interface 0 claimed: 0 or 1.
    size_t Claims(const SimCamera& camera) const;

    std::string RootDir() const;

    struct Impl;  // the umockdev side, private to testbed.cpp

private:
    std::unique_ptr<Impl> p_;
};

}  // namespace orvalix::sim
