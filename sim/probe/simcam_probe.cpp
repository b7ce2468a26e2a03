// simcam-probe: lists the USB devices libusb sees and asks each for its ready byte (VR_READY).
// Prints one line per device: "bus B address A id VVVV:PPPP bcd DDDD ready R" (R -1 on failure).
// Exits 0 when at least one device answered the ready byte 8.
#include <libusb.h>

#include <cstdio>

int main() {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return 2;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    int nReady = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
        int nByte = -1;
        libusb_device_handle* h = nullptr;
        if (libusb_open(list[i], &h) == 0) {
            if (libusb_claim_interface(h, 0) == 0) {
                unsigned char reply[2] = {};
                if (libusb_control_transfer(h, 0xC0, 0x16, 0x2468, 0, reply, 2, 1000) >= 1) nByte = reply[0];
                libusb_release_interface(h, 0);
            }
            libusb_close(h);
        }
        if (nByte == 8) ++nReady;
        std::printf("bus %u address %u id %04x:%04x bcd %04x ready %d\n", libusb_get_bus_number(list[i]),
                    libusb_get_device_address(list[i]), desc.idVendor, desc.idProduct, desc.bcdDevice, nByte);
    }
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return nReady > 0 ? 0 : 1;
}
