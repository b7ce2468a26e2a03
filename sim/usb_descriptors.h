// Descriptors and the umockdev device record of one simulated camera.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_types.h"

namespace orvalix::sim {

std::vector<uint8_t> DeviceDescriptor(const CameraConfig& config);
// Configuration descriptor with its interface and bulk IN endpoint (and the SuperSpeed companion).
std::vector<uint8_t> ConfigDescriptor(const CameraConfig& config);

// "/dev/bus/usb/BBB/DDD"
std::string DevNode(const CameraConfig& config);
// "/sys/devices/..." of the device
std::string SysPath(const CameraConfig& config);
// The umockdev_testbed_add_from_string record (udev properties, sysfs attributes, descriptors).
std::string DeviceRecord(const CameraConfig& config);

}  // namespace orvalix::sim
