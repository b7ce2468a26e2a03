/*
 * Builds the bytes and text that describe one simulated camera to libusb. DeviceRecord joins the
 * device and configuration descriptors, hex-encodes them and sets them among the udev properties
 * and sysfs attributes. Its paths come from DevNode and SysPath, so record and node agree.
 * Everything derives from the config passed in, and no state is kept.
 */
#include "sim/usb_descriptors.h"

#include <cstdio>

namespace orvalix::sim {

namespace {

bool IsSuperSpeed(const CameraConfig& config) { return config.nSpeed >= 5000; }

// Low byte first, as USB descriptors require: 0x0300 goes out as 00 03.
void Put16(std::vector<uint8_t>& out, uint16_t w) {
    out.push_back(static_cast<uint8_t>(w & 0xFF));
    out.push_back(static_cast<uint8_t>(w >> 8));
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 15]);
    }
    return s;
}

// Arguments are cast to unsigned, so only %u and %x style conversions fit. Output beyond 95
// characters is cut off, so long text is joined outside.
template <class... Args>
std::string Format(const char* pszFormat, Args... args) {
    char sz[96];
    std::snprintf(sz, sizeof sz, pszFormat, static_cast<unsigned>(args)...);
    return sz;
}

}  // namespace

std::vector<uint8_t> DeviceDescriptor(const CameraConfig& config) {
    const bool bSs = IsSuperSpeed(config);
    std::vector<uint8_t> d = {18, 0x01};
    Put16(d, bSs ? 0x0300 : 0x0200);
    // Endpoint 0 packet size is an exponent at SuperSpeed (2^9 = 512) but a plain byte count below
    // it.
    d.insert(d.end(), {0x00, 0x00, 0x00, static_cast<uint8_t>(bSs ? 9 : 64)});
    Put16(d, config.nVendorId);
    Put16(d, config.nProductId);
    Put16(d, config.bcdDevice);
    // No string descriptors: the library never reads them.
    d.insert(d.end(), {0, 0, 0, 1});
    return d;
}

std::vector<uint8_t> ConfigDescriptor(const CameraConfig& config) {
    const bool bSs = IsSuperSpeed(config);
    // The total must cover every descriptor appended below: 25 bytes, or 31 with the SuperSpeed
    // companion. A host uses it to find the end of the set.
    const uint16_t wTotal = static_cast<uint16_t>(9 + 9 + 7 + (bSs ? 6 : 0));
    std::vector<uint8_t> d = {9, 0x02};
    Put16(d, wTotal);
    d.insert(d.end(), {1, 1, 0, 0x80, 250});
    d.insert(d.end(), {9, 0x04, 0, 0, 1, 0xFF, 0x00, 0x00, 0});
    // Bit 7 marks the endpoint as IN, so endpoint 1 becomes address 0x81.
    d.insert(d.end(), {7, 0x05, static_cast<uint8_t>(0x80 | config.nEndpoint), 0x02});
    Put16(d, bSs ? 1024 : 512);
    d.push_back(0);
    // The companion must directly follow its endpoint. The value 15 means bursts of up to 16
    // packets.
    if (bSs) d.insert(d.end(), {6, 0x30, 15, 0, 0, 0});
    return d;
}

std::string DevNode(const CameraConfig& config) {
    return Format("/dev/bus/usb/%03u/%03u", config.nBus, config.nAddress);
}

std::string SysPath(const CameraConfig& config) {
    return Format("/sys/devices/usb%u/%u-", config.nBus, config.nBus) + std::to_string(config.nAddress);
}

std::string DeviceRecord(const CameraConfig& config) {
    std::vector<uint8_t> descriptors = DeviceDescriptor(config);
    const std::vector<uint8_t> cfg = ConfigDescriptor(config);
    descriptors.insert(descriptors.end(), cfg.begin(), cfg.end());

    // For bus 3, address 7 this gives "/devices/usb3/3-7", and the node below gives
    // "bus/usb/003/007".
    const std::string szSys = SysPath(config).substr(4);  // without "/sys"
    const std::string szNode = DevNode(config).substr(5);   // without "/dev/"
    std::string r;
    r += "P: " + szSys + "\n";
    r += "N: " + szNode + "\n";
    r += "E: SUBSYSTEM=usb\n";
    r += "E: DEVTYPE=usb_device\n";
    r += "E: DRIVER=usb\n";
    r += Format("E: BUSNUM=%03u\nE: DEVNUM=%03u\n", config.nBus, config.nAddress);
    r += "E: DEVNAME=" + DevNode(config) + "\n";
    r += Format("E: PRODUCT=%x/%x/", config.nVendorId, config.nProductId) +
         Format("%x\n", config.bcdDevice);
    // The escaped \n belongs to the attribute's value, as in real sysfs files; the real newline
    // ends the record line.
    r += Format("A: busnum=%u\\n\nA: devnum=%u\\n\n", config.nBus, config.nAddress);
    r += "A: speed=" + std::to_string(config.nSpeed) + "\\n\n";
    r += "A: bConfigurationValue=1\\n\n";
    r += Format("A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", config.nVendorId, config.nProductId);
    r += Format("A: bcdDevice=%04x\\n\n", config.bcdDevice);
    // Device descriptor first, then configuration, the order in which Linux exposes them in its
    // sysfs descriptors file.
    r += "H: descriptors=" + Hex(descriptors) + "\n";
    return r;
}

}  // namespace orvalix::sim
