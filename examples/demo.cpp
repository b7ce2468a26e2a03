// The first camera from open to image: enumerates, opens, streams in pull mode for a few seconds
// with a progress line per second, snaps one still and writes the last video image as a PPM file.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "orvalix.h"

namespace {

struct Counters {
    std::atomic<unsigned> nImages{0};
    std::atomic<unsigned> nStills{0};
    std::atomic<bool> bGone{false};
};

void OnEvent(unsigned nEvent, void* pCtx) {
    auto* c = static_cast<Counters*>(pCtx);
    if (nEvent == EVENT_IMAGE) ++c->nImages;
    if (nEvent == EVENT_STILLIMAGE) ++c->nStills;
    if (nEvent == EVENT_DISCONNECTED || nEvent == EVENT_ERROR) c->bGone = true;
}

// Rows of 24-bit pixels (red, green, blue), padded to 4 bytes, top row first.
bool WritePpm(const char* pszPath, const std::vector<unsigned char>& image, unsigned w, unsigned h) {
    const size_t nPitch = (size_t{w} * 3 + 3) & ~size_t{3};
    if (image.size() < nPitch * h) return false;
    FILE* f = std::fopen(pszPath, "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    bool bOk = true;
    for (unsigned y = 0; y < h && bOk; ++y) bOk = std::fwrite(&image[y * nPitch], 1, size_t{w} * 3, f) == size_t{w} * 3;
    return std::fclose(f) == 0 && bOk;
}

}  // namespace

int main() {
    std::printf("orvalix %s\n", Orvalix_Version());
    OrvalixInstV2 aInst[16];
    const unsigned n = Orvalix_EnumV2(aInst);
    std::printf("%u camera(s)\n", n);
    for (unsigned i = 0; i < n; ++i) std::printf("  %s  %s\n", aInst[i].szDisplayName, aInst[i].szId);
    if (n == 0) return 1;

    OrvalixT* h = Orvalix_Open(aInst[0].szId);
    if (!h) {
        std::printf("cannot open %s\n", aInst[0].szId);
        return 1;
    }
    char szFw[16] = {}, szHw[16] = {}, szSn[32] = {};
    std::printf("model %s\n", aInst[0].pModel && aInst[0].pModel->pName ? aInst[0].pModel->pName : "?");
    if (Orvalix_get_FwVersion(h, szFw) == S_OK) std::printf("firmware %s\n", szFw);
    if (Orvalix_get_HwVersion(h, szHw) == S_OK) std::printf("hardware %s\n", szHw);
    if (Orvalix_get_SerialNumber(h, szSn) == S_OK) std::printf("serial %.32s\n", szSn);

    Counters counters;
    if (Orvalix_StartPullModeWithCallback(h, &OnEvent, &counters) != S_OK) {
        std::printf("cannot start the stream\n");
        Orvalix_Close(h);
        return 1;
    }
    int nW = 0, nH = 0;
    Orvalix_get_Size(h, &nW, &nH);
    std::vector<unsigned char> image(((size_t(nW > 0 ? nW : 0) * 3 + 3) & ~size_t{3}) * size_t(nH > 0 ? nH : 0));
    unsigned nImageW = 0, nImageH = 0;
    bool bHaveImage = false;
    unsigned nPulled = 0;
    const auto tStart = std::chrono::steady_clock::now();
    for (int nSecond = 1; nSecond <= 4 && !counters.bGone; ++nSecond) {
        while (std::chrono::steady_clock::now() - tStart < std::chrono::seconds(nSecond)) {
            if (nPulled < counters.nImages.load() && !image.empty()) {
                if (Orvalix_PullImage(h, image.data(), 24, &nImageW, &nImageH) == S_OK) bHaveImage = true;
                ++nPulled;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        unsigned nFrame = 0, nTime = 0, nTotal = 0;
        Orvalix_get_FrameRate(h, &nFrame, &nTime, &nTotal);
        std::printf("%ds: %u frames, %.1f fps\n", nSecond, counters.nImages.load(),
                    nTime ? nFrame * 1000.0 / nTime : 0.0);
        std::fflush(stdout);
    }

    if (Orvalix_Snap(h, 0) == S_OK) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (counters.nStills.load() == 0 && !counters.bGone && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<unsigned char> still(image.size());
        unsigned nSW = 0, nSH = 0;
        if (counters.nStills.load() != 0 && !still.empty() &&
            Orvalix_PullStillImage(h, still.data(), 24, &nSW, &nSH) == S_OK)
            std::printf("still %ux%u\n", nSW, nSH);
        else
            std::printf("no still arrived\n");
    } else {
        std::printf("snap not available\n");
    }
    Orvalix_Stop(h);
    Orvalix_Close(h);

    if (!bHaveImage) {
        std::printf("no image\n");
        return 1;
    }
    const char* pszFile = "orvalix-demo.ppm";
    if (!WritePpm(pszFile, image, nImageW, nImageH)) {
        std::printf("cannot write %s\n", pszFile);
        return 1;
    }
    char szPath[PATH_MAX];
    std::printf("image %ux%u written to %s\n", nImageW, nImageH, realpath(pszFile, szPath) ? szPath : pszFile);
    return 0;
}
