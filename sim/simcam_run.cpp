// simcam-run: runs a command against simulated cameras. It creates a umockdev testbed with the
// cameras given on the command line, serves their requests, and runs the command under umockdev's
// preload with the testbed's environment until it exits; its exit status is the command's.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/frame_pattern.h"
#include "sim/product_presets.h"
#include "sim/testbed.h"

namespace {

using orvalix::sim::BoardClass;
using orvalix::sim::CameraConfig;

// The one spelling of the library name: WithPreload looks for it in an existing LD_PRELOAD and
// otherwise puts it in front.
constexpr const char* kPreload = "libumockdev-preload.so.0";

// Options gathered for one camera. Parse fills one of these at a time and copies it to the list
// when the next camera begins or at "--".
struct CameraArgs {
    CameraConfig config;
    // Set by --camera or --pid. It marks where the next camera begins, and AssignAddresses refuses
    // an entry without it.
    bool bHasProduct = false;
    // Tells an address given with --addr from the default 2 that every CameraConfig starts with.
    bool bHasAddress = false;
    // Stays null for a camera given by --pid alone; main then passes no personality.
    const orvalix::sim::ProductPreset* pPreset = nullptr;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: simcam-run [--pattern ramp|bars] CAMERA... -- COMMAND [ARG...]\n"
                 "       simcam-run --list    (one line per product row: selector, family, id, speed)\n"
                 "  --pattern: frame content of every camera: a ramp (default) or colour bars\n"
                 "  a camera: --camera NAME or --pid ID, followed by any of\n"
                 "    --vid ID  --bus N  --addr N  --board ccd|cmos|sony  --speed 480|5000\n"
                 "    --bcd ID  --ep N\n"
                 "  each --camera or --pid begins the next camera; the options after it are its own.\n"
                 "  ids are hexadecimal with 0x, else decimal. --camera takes a selector of --list.\n");
}

void List() {
    for (const auto& p : orvalix::sim::ProductPresets())
        std::printf("%-26s %-7s 0x%04X %u\n", p.szSelector.c_str(), p.pszFamily, p.nProductId, p.nSpeed);
}

// Reads an unsigned number no larger than nMax; nullopt for null, empty, malformed or out-of-range
// text. With nMax 127, "0x7F" gives 127 and "0x80" gives nothing.
std::optional<unsigned long> Number(const char* psz, unsigned long nMax) {
    if (!psz || !*psz) return std::nullopt;
    char* pEnd = nullptr;
    // strtoul reports overflow through errno and leaves it alone on success, so an old value must
    // be cleared first.
    errno = 0;
    const unsigned long n = std::strtoul(psz, &pEnd, 0);
    // *pEnd is nonzero when characters are left over, as in "12x". A text such as "-1" wraps to a
    // huge value and fails the range test.
    if (errno || *pEnd || n > nMax) return std::nullopt;
    return n;
}

// Parses the camera options; returns the index of the command after "--", or -1.
int Parse(int argc, char** argv, std::vector<CameraArgs>& cameras) {
    CameraArgs current;
    bool bAny = false;
    // Stores the current camera if an option was seen for it, then starts afresh. A camera with
    // options but no product is stored too, so that AssignAddresses can report it by number.
    auto flush = [&] {
        if (bAny) cameras.push_back(current);
        current = CameraArgs{};
        bAny = false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--") {
            flush();
            return i + 1 < argc ? i + 1 : -1;
        }
        // Tested before the value check below, because help takes no value.
        if (opt == "-h" || opt == "--help") return -1;
        const char* pszValue = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!pszValue) {
            std::fprintf(stderr, "simcam-run: %s needs a value\n", opt.c_str());
            return -1;
        }
        // From here on each option has a value, and it is consumed together with the option.
        ++i;
        // The pattern applies to every camera, so it is handled before bAny is set and does not
        // begin a camera of its own.
        if (opt == "--pattern") {
            const std::string sz = pszValue;
            if (sz != "ramp" && sz != "bars") {
                std::fprintf(stderr, "simcam-run: unknown pattern \"%s\"\n", pszValue);
                return -1;
            }
            orvalix::sim::SetFramePattern(sz == "bars" ? orvalix::sim::FramePattern::ColourBars
                                                       : orvalix::sim::FramePattern::Ramp);
            continue;
        }
        // The first product option joins whatever came before it; a later one closes that camera.
        // "--bus 2 --pid 0x11 --pid 0x12" gives one camera on bus 2 with product 0x11 and a second
        // one on the default bus.
        if ((opt == "--camera" || opt == "--pid") && current.bHasProduct) flush();
        bAny = true;
        // Filled inside the conditions below. When a value is rejected, its condition fails and
        // control falls through to the last branch, which reports option and value.
        std::optional<unsigned long> n;
        if (opt == "--camera") {
            current.pPreset = orvalix::sim::FindPreset(pszValue);
            if (!current.pPreset) {
                std::fprintf(stderr, "simcam-run: unknown camera \"%s\"\n", pszValue);
                return -1;
            }
            // The preset is written at once, so options that follow it on the command line
            // override its values.
            orvalix::sim::ApplyPreset(*current.pPreset, current.config);
            current.bHasProduct = true;
        } else if (opt == "--pid" && (n = Number(pszValue, 0xFFFF)) && *n) {
            current.config.nProductId = static_cast<uint16_t>(*n);
            current.bHasProduct = true;
        } else if (opt == "--vid" && (n = Number(pszValue, 0xFFFF)) && *n) {
            current.config.nVendorId = static_cast<uint16_t>(*n);
        } else if (opt == "--bus" && (n = Number(pszValue, 255)) && *n) {
            current.config.nBus = static_cast<uint8_t>(*n);
        } else if (opt == "--addr" && (n = Number(pszValue, 127)) && *n) {
            current.config.nAddress = static_cast<uint8_t>(*n);
            current.bHasAddress = true;
        } else if (opt == "--bcd" && (n = Number(pszValue, 0xFFFF))) {
            current.config.bcdDevice = static_cast<uint16_t>(*n);
        } else if (opt == "--ep" && (n = Number(pszValue, 15)) && *n) {
            current.config.nEndpoint = static_cast<uint8_t>(*n);
        } else if (opt == "--speed" && (n = Number(pszValue, 5000)) && (*n == 480 || *n == 5000)) {
            current.config.nSpeed = static_cast<uint32_t>(*n);
        } else if (opt == "--board") {
            const std::string sz = pszValue;
            if (sz == "ccd") current.config.eBoard = BoardClass::Ccd;
            else if (sz == "cmos") current.config.eBoard = BoardClass::Cmos;
            else if (sz == "sony") current.config.eBoard = BoardClass::Sony;
            else {
                std::fprintf(stderr, "simcam-run: unknown board \"%s\"\n", pszValue);
                return -1;
            }
        } else {
            // Reached by unknown options and by known ones with a bad value, such as "--pid 0" or
            // "--ep 16".
            std::fprintf(stderr, "simcam-run: bad option %s %s\n", opt.c_str(), pszValue);
            return -1;
        }
    }
    // The arguments ran out without "--", so there is no command to run.
    return -1;
}

// Cameras without an address get the next free one on their bus, from 2 (1 is the root hub's).
bool AssignAddresses(std::vector<CameraArgs>& cameras) {
    for (size_t i = 0; i < cameras.size(); ++i) {
        CameraArgs& c = cameras[i];
        if (!c.bHasProduct) {
            std::fprintf(stderr, "simcam-run: camera %zu has no product (--camera or --pid)\n", i + 1);
            return false;
        }
        // An address counts as taken when another camera on the bus was given it explicitly, or is
        // earlier in the list and so already settled. Later cameras without --addr still hold the
        // default 2 and must not count. With no address, --addr 2 and no address on one bus, the
        // cameras end up at 3, 2 and 4.
        auto taken = [&](uint8_t nAddr) {
            for (size_t j = 0; j < cameras.size(); ++j)
                if (j != i && (cameras[j].bHasAddress || j < i) && cameras[j].config.nBus == c.config.nBus &&
                    cameras[j].config.nAddress == nAddr)
                    return true;
            return false;
        };
        if (!c.bHasAddress) {
            uint8_t nAddr = 2;
            while (nAddr < 128 && taken(nAddr)) ++nAddr;
            // USB device addresses end at 127, so reaching 128 means the bus is full.
            if (nAddr == 128) return false;
            c.config.nAddress = nAddr;
        } else if (taken(c.config.nAddress)) {
            std::fprintf(stderr, "simcam-run: bus %u address %u used twice\n", c.config.nBus, c.config.nAddress);
            return false;
        }
    }
    return true;
}

// Builds the command's LD_PRELOAD. A value that already names the library is kept; otherwise the
// library goes first, so its wrappers are found before those of other preloaded libraries:
// "libx.so" becomes "libumockdev-preload.so.0:libx.so".
std::string WithPreload(const char* pszExisting) {
    std::string sz = pszExisting ? pszExisting : "";
    if (sz.find(kPreload) != std::string::npos) return sz;
    return sz.empty() ? std::string(kPreload) : std::string(kPreload) + ":" + sz;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        List();
        return 0;
    }
    std::vector<CameraArgs> cameras;
    const int nCommand = Parse(argc, argv, cameras);
    // Help, bad options and a missing command or camera all end here with status 2.
    if (nCommand < 0 || cameras.empty()) {
        Usage();
        return 2;
    }
    if (!AssignAddresses(cameras)) return 2;

    try {
        // Lives until main returns, so its worker thread goes on serving the cameras while the
        // command runs.
        orvalix::sim::Testbed testbed;
        for (const CameraArgs& c : cameras) {
            auto pPersonality = c.pPreset ? c.pPreset->pfnPersonality() : nullptr;
            testbed.AddCamera(c.config, std::move(pPersonality));
        }
        const std::string szPreload = WithPreload(std::getenv("LD_PRELOAD"));

        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("simcam-run: fork");
            return 1;
        }
        if (pid == 0) {
            // Set in the child, so the launcher's own environment keeps its old value.
            setenv("LD_PRELOAD", szPreload.c_str(), 1);
            // argv ends with a null pointer, so its tail already is the argument list execvp
            // needs. The call returns only if it failed.
            execvp(argv[nCommand], argv + nCommand);
            std::fprintf(stderr, "simcam-run: cannot run %s: %s\n", argv[nCommand], std::strerror(errno));
            // 127 is the shell's status for a command that cannot be run. _exit skips the
            // destructors; the testbed's worker thread exists in the parent alone, and the child
            // could not join it.
            _exit(127);
        }
        // The terminal's interrupt reaches the command; the launcher stays to serve it.
        std::signal(SIGINT, SIG_IGN);
        int nStatus = 0;
        // A signal handler may interrupt the wait, which is then simply repeated.
        while (waitpid(pid, &nStatus, 0) < 0) {
            if (errno != EINTR) {
                std::perror("simcam-run: waitpid");
                return 1;
            }
        }
        if (WIFEXITED(nStatus)) return WEXITSTATUS(nStatus);
        // Follows the shell's convention: a command ended by SIGTERM (15) yields 143.
        if (WIFSIGNALED(nStatus)) return 128 + WTERMSIG(nStatus);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simcam-run: %s\n", e.what());
        return 1;
    }
}
