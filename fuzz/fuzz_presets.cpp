// Preset blobs from outside, and the preset operations of a camera object on what they hold: a blob
// that parses must load, save and serialise again without harm, and serialise to a blob that parses.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_camera.h"
#include "fuzz/fuzz_init.h"
#include "fuzz/fuzz_input.h"
#include "helper/pl_hlper_base.h"
#include "helper/presets.h"

using namespace orvalix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    fuzz::FuzzInput in(pData, nSize);
    const uint8_t nRow = in.Take<uint8_t>();
    const uint8_t nOps = in.Take<uint8_t>();
    std::string group;
    std::vector<PresetRecord> records;
    const std::span<const uint8_t> blob = in.Rest();
    if (!ParsePresetBlob(blob, &group, &records)) {
        // Not a blob: take the bytes as raw records, as put_Presets gets them from an application.
        records.resize(blob.size() / sizeof(PresetRecord));
        if (!records.empty()) std::memcpy(records.data(), blob.data(), records.size() * sizeof(PresetRecord));
    }
    BaseImpl* pCam = fuzz::CameraOfRow(nRow);
    if (!pCam) return 0;
    PLHlperBase& helper = *pCam->pHelper;
    if (helper.PutPresets(records.data(), records.size()) != 0) return 0;
    for (uint32_t i = 0; i < records.size() && i < 8; ++i) {
        if (nOps & 1) (void)pCam->LoadPreset(i);
        if (nOps & 2) (void)helper.UpdatePreset(i);
        OrvalixPresetRecord out;
        (void)pCam->get_Preset(i, &out);
    }
    if (nOps & 4) (void)helper.SavePreset("fuzz");
    const std::vector<uint8_t> again = helper.SerializePresets();
    std::vector<PresetRecord> back;
    if (!again.empty() && !ParsePresetBlob(again, &group, &back)) std::abort();
    return 0;
}
