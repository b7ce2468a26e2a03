/*
 * Keeps one descriptor open while the request count is above zero, since the kernel drops a
 * latency request when its descriptor closes. The first request opens the device and writes the
 * limit, and the last release closes it. One mutex guards the count, descriptor and path.
 */
#include "core/pm_qos.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace orvalix {

namespace {
std::mutex g_mtxPmQos;  // open and close must not race between two cameras
int g_nPmQosCount = 0;
int g_fdPmQos = -1;
std::string g_sPmQosPath = "/dev/cpu_dma_latency";
}  // namespace

void PmQosRequest(bool bUp) {
    std::lock_guard lock(g_mtxPmQos);
    if (bUp) {
        // A failed open still counts, so each request keeps its matching release.
        if (g_nPmQosCount++ == 0 && g_fdPmQos < 0) {
            g_fdPmQos = open(g_sPmQosPath.c_str(), O_WRONLY | O_CLOEXEC);
            if (g_fdPmQos >= 0) {
                // The device takes a binary 32-bit value, not text.
                const int32_t nMicroseconds = 20;
                [[maybe_unused]] const ssize_t n = write(g_fdPmQos, &nMicroseconds, sizeof(nMicroseconds));
            }
        }
    } else if (g_nPmQosCount > 0 && --g_nPmQosCount == 0 && g_fdPmQos >= 0) {
        close(g_fdPmQos);
        g_fdPmQos = -1;
    }
}

void SetPmQosPathForTest(const char* pszPath) {
    std::lock_guard lock(g_mtxPmQos);
    g_sPmQosPath = pszPath;
}

bool IsPmQosHeld() {
    std::lock_guard lock(g_mtxPmQos);
    return g_fdPmQos >= 0;
}

}  // namespace orvalix
