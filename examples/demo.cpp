// orvalix-demo: from open to picture. Lists the cameras, opens one, prints what it is, streams in
// pull mode until the asked number of frames has arrived, and writes the last one upright as PNG
// (or PPM, by the file name's ending).
//
//   orvalix-demo [-c CAMERA] [-n FRAMES] [-o FILE]
//     CAMERA  list index, camera id or model name (default: the first camera)
//     FRAMES  frames to receive before writing (default 10)
//     FILE    output picture, *.png or *.ppm (default orvalix-demo.png)
#include <png.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orvalix.h"

namespace {

struct Options {
    const char* pszCamera = nullptr;
    unsigned nFrames = 10;
    std::string szOutput = "orvalix-demo.png";
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) return false;
        const char* pszValue = argv[++i];
        if (opt == "-c") {
            o.pszCamera = pszValue;
        } else if (opt == "-n") {
            char* pEnd = nullptr;
            const unsigned long n = std::strtoul(pszValue, &pEnd, 10);
            if (*pEnd || n == 0 || n > 100000) return false;
            o.nFrames = static_cast<unsigned>(n);
        } else if (opt == "-o") {
            o.szOutput = pszValue;
        } else {
            return false;
        }
    }
    return true;
}

// The entry the selector names: an index into the list, a camera id or a model name.
int SelectCamera(const OrvalixInstV2* aInst, unsigned n, const char* pszCamera) {
    if (!pszCamera) return n > 0 ? 0 : -1;
    char* pEnd = nullptr;
    const unsigned long nIndex = std::strtoul(pszCamera, &pEnd, 10);
    if (*pszCamera && !*pEnd) return nIndex < n ? static_cast<int>(nIndex) : -1;
    for (unsigned i = 0; i < n; ++i)
        if (std::strcmp(aInst[i].szId, pszCamera) == 0 || std::strcmp(aInst[i].szDisplayName, pszCamera) == 0)
            return static_cast<int>(i);
    return -1;
}

struct Counters {
    std::atomic<unsigned> nImages{0};
    std::atomic<bool> bEnded{false};
};

void OnEvent(unsigned nEvent, void* pCtx) {
    auto* c = static_cast<Counters*>(pCtx);
    if (nEvent == EVENT_IMAGE) ++c->nImages;
    if (nEvent == EVENT_DISCONNECTED || nEvent == EVENT_ERROR) c->bEnded = true;
}

void PrintDevice(OrvalixT* h, const OrvalixInstV2& inst) {
    std::printf("model    %s\nid       %s\n", inst.szDisplayName, inst.szId);
    char szText[ORVALIX_SERIAL_LEN] = {};
    const int hr = Selvarion_get_SerialNumber(h, szText);
    if (hr == S_OK) std::printf("serial   %.31s\n", szText);
    else std::printf("serial   none (result 0x%08x)\n", static_cast<unsigned>(hr));
    char szVersion[ORVALIX_VERSION_LEN] = {};
    if (Selvarion_get_FwVersion(h, szVersion) == S_OK) std::printf("firmware %.15s\n", szVersion);
    if (Selvarion_get_HwVersion(h, szVersion) == S_OK) std::printf("hardware %.15s\n", szVersion);
    if (Selvarion_get_FpgaVersion(h, szVersion) == S_OK) std::printf("fpga     %.15s\n", szVersion);
    char szDate[ORVALIX_PRODUCTIONDATE_LEN] = {};
    if (Selvarion_get_ProductionDate(h, szDate) == S_OK) std::printf("made     %.8s\n", szDate);
    unsigned short nRevision = 0;
    if (Selvarion_get_Revision(h, &nRevision) == S_OK) std::printf("revision 0x%04x\n", nRevision);
}

// The image is packed 24-bit RGB rows, bottom row first: the file gets them top row first.
bool WritePpm(const char* pszPath, const std::vector<unsigned char>& image, unsigned w, unsigned h) {
    FILE* f = std::fopen(pszPath, "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    const size_t nRow = size_t{w} * 3;
    bool bOk = true;
    for (unsigned y = h; y-- > 0 && bOk;) bOk = std::fwrite(&image[y * nRow], 1, nRow, f) == nRow;
    return std::fclose(f) == 0 && bOk;
}

bool WritePng(const char* pszPath, const std::vector<unsigned char>& image, unsigned w, unsigned h) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = w;
    png.height = h;
    png.format = PNG_FORMAT_RGB;
    // A negative row stride tells libpng that the rows run bottom-up in memory.
    const png_int_32 nStride = -static_cast<png_int_32>(w * 3);
    return png_image_write_to_file(&png, pszPath, 0, image.data(), nStride, nullptr) != 0;
}

bool EndsWith(const std::string& s, const char* pszEnd) {
    const size_t n = std::strlen(pszEnd);
    return s.size() >= n && s.compare(s.size() - n, n, pszEnd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o) || !(EndsWith(o.szOutput, ".png") || EndsWith(o.szOutput, ".ppm"))) {
        std::fprintf(stderr, "usage: orvalix-demo [-c CAMERA] [-n FRAMES] [-o FILE.png|FILE.ppm]\n");
        return 2;
    }
    std::printf("orvalix  %s\n", Selvarion_Version());
    OrvalixInstV2 aInst[ORVALIX_MAX];
    const unsigned n = Selvarion_EnumV2(aInst);
    for (unsigned i = 0; i < n; ++i) std::printf("camera %u %s  %s\n", i, aInst[i].szDisplayName, aInst[i].szId);
    const int nSel = SelectCamera(aInst, n, o.pszCamera);
    if (nSel < 0) {
        std::fprintf(stderr, "no camera %s\n", o.pszCamera ? o.pszCamera : "attached");
        return 1;
    }
    OrvalixT* h = Selvarion_Open(aInst[nSel].szId);
    if (!h) {
        std::fprintf(stderr, "cannot open %s\n", aInst[nSel].szId);
        return 1;
    }
    PrintDevice(h, aInst[nSel]);

    Counters counters;
    if (Selvarion_StartPullModeWithCallback(h, &OnEvent, &counters) != S_OK) {
        std::fprintf(stderr, "cannot start the stream\n");
        Selvarion_Close(h);
        return 1;
    }
    std::vector<unsigned char> image;
    unsigned nW = 0, nH = 0, nReceived = 0;
    bool bHave = false;
    // Each EVENT_IMAGE announces one image; give up when none has come for five seconds.
    auto tLast = std::chrono::steady_clock::now();
    while (nReceived < o.nFrames && !counters.bEnded) {
        if (nReceived < counters.nImages.load()) {
            unsigned w = 0, hgt = 0;
            if (Selvarion_PullImage(h, nullptr, 24, &w, &hgt) == S_OK) {
                image.resize(size_t{w} * hgt * 3);
                if (Selvarion_PullImage(h, image.data(), 24, &nW, &nH) == S_OK) bHave = true;
            }
            ++nReceived;
            tLast = std::chrono::steady_clock::now();
            continue;
        }
        if (std::chrono::steady_clock::now() - tLast > std::chrono::seconds(5)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    unsigned nFrame = 0, nTime = 0, nTotal = 0;
    Selvarion_get_FrameRate(h, &nFrame, &nTime, &nTotal);
    std::printf("frames   %u received, %.1f fps\n", nReceived, nTime ? nFrame * 1000.0 / nTime : 0.0);
    Selvarion_Stop(h);
    Selvarion_Close(h);

    if (!bHave || nReceived < o.nFrames) {
        std::fprintf(stderr, "only %u of %u frames arrived\n", nReceived, o.nFrames);
        return 1;
    }
    const char* pszFile = o.szOutput.c_str();
    const bool bOk = EndsWith(o.szOutput, ".png") ? WritePng(pszFile, image, nW, nH) : WritePpm(pszFile, image, nW, nH);
    if (!bOk) {
        std::fprintf(stderr, "cannot write %s\n", pszFile);
        return 1;
    }
    char szPath[PATH_MAX];
    std::printf("picture  %ux%u written to %s\n", nW, nH, realpath(pszFile, szPath) ? szPath : pszFile);
    return 0;
}
