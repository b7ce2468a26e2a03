/*
 * Turns a set of preset records into one byte blob and back, and brings the values of outside
 * records into range. SerializePresetBlob and ParsePresetBlob share one layout: two 8-byte tags, a
 * 32-byte group name, the raw records, then a 4-byte checksum, so a change to one needs the same
 * change in the other. Parsing checks length, tags and checksum before it copies any record, then
 * runs SanitisePresetRecord over the copies.
 */
#include "helper/presets.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace orvalix {

namespace {

// Each entry is what a byte value becomes after eight single-bit steps of the reflected
// polynomial: 0x80 shifts down to 1 in seven steps and the eighth turns it into 0xEDB88320.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

uint8_t AsFlag(uint8_t v) { return v != 0 ? 1 : 0; }

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::vector<uint8_t> SerializePresetBlob(const char szGroupName[32], std::span<const PresetRecord> records) {
    std::vector<uint8_t> blob;
    if (records.size() > kPresetCountMax) return blob;
    // nBody counts everything but the checksum: two records give 48 + 576 = 624 bytes and a blob
    // of 628.
    const size_t nBody = kPresetBlobHeaderBytes + records.size() * kPresetRecordBytes;
    try {
        blob.resize(nBody + 4);
    } catch (const std::bad_alloc&) {
        return {};
    }
    PutLe64(blob.data(), kPresetBlobTag0);
    PutLe64(blob.data() + 8, kPresetBlobTag1);
    // The resize has zeroed the blob, so a null name leaves an empty one; otherwise all 32 bytes
    // are read.
    if (szGroupName != nullptr) std::memcpy(blob.data() + 16, szGroupName, 32);
    blob[16 + 31] = 0;
    if (!records.empty()) std::memcpy(blob.data() + kPresetBlobHeaderBytes, records.data(), records.size_bytes());
    PutLe32(blob.data() + nBody, records.empty() ? 0 : Crc32(std::span<const uint8_t>(blob.data(), nBody)));
    return blob;
}

bool ParsePresetBlob(std::span<const uint8_t> blob, std::string* pGroupName, std::vector<PresetRecord>* pRecords) {
    // The minimum size is tested first because the unsigned subtractions below would wrap on a
    // shorter blob.
    if (blob.size() < kPresetBlobFixedBytes) return false;
    const size_t nBody = blob.size() - 4;
    if ((nBody - kPresetBlobHeaderBytes) % kPresetRecordBytes != 0) return false;
    const size_t nCount = (nBody - kPresetBlobHeaderBytes) / kPresetRecordBytes;
    if (nCount > kPresetCountMax) return false;
    if (GetLe64(blob.data()) != kPresetBlobTag0 || GetLe64(blob.data() + 8) != kPresetBlobTag1) return false;
    const uint32_t nCrc = GetLe32(blob.data() + nBody);
    // An empty set must carry 0, not the checksum of its header, to match the writer.
    if (nCrc != (nCount == 0 ? 0 : Crc32(blob.first(nBody)))) return false;

    std::vector<PresetRecord> records;
    try {
        records.resize(nCount);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (nCount > 0) std::memcpy(records.data(), blob.data() + kPresetBlobHeaderBytes, nCount * kPresetRecordBytes);
    // A matching checksum shows that the bytes are intact, not that the values are in range.
    for (PresetRecord& rec : records) SanitisePresetRecord(rec);
    const char* pName = reinterpret_cast<const char*>(blob.data() + 16);
    if (pGroupName != nullptr) pGroupName->assign(pName, strnlen(pName, 31));
    if (pRecords != nullptr) *pRecords = std::move(records);
    return true;
}

void SanitisePresetRecord(PresetRecord& rec) {
    rec.szName[kPresetNameMax] = '\0';
    rec.nZero0 = 0;
    rec.nZero1 = 0;
    PipelineParams& p = rec.params;
    std::memset(p.aReserved, 0, sizeof(p.aReserved));
    // A non-finite double would poison the vignetting gain table; the defaults replace it.
    if (!std::isfinite(p.dVignetAmount)) p.dVignetAmount = 0.0;
    if (!std::isfinite(p.dVignetMidPoint)) p.dVignetMidPoint = 0.125;
    // The level table divides by high - low.
    for (int i = 0; i < 4; ++i) {
        if (p.aLevelLow[i] >= p.aLevelHigh[i]) {
            p.aLevelLow[i] = 0;
            p.aLevelHigh[i] = 255;
        }
    }
    if (p.nHz < HZ_60 || p.nHz > HZ_DC) p.nHz = HZ_DC;
    // Bit 7 is left out of the test, so 0x81 stays as it is while 0x85 becomes HZ_DC.
    if ((rec.nHz & 0x7F) > HZ_DC) rec.nHz = HZ_DC;
    p.bAutoExpo = p.bAutoExpo != 0 ? 1 : 0;
    p.bChrome = p.bChrome != 0 ? 1 : 0;
    p.bVignetEnable = p.bVignetEnable != 0 ? 1 : 0;
    p.nFlip &= FLIP_MIRROR | FLIP_VERTICAL;
    rec.nMode = AsFlag(rec.nMode);
    rec.bTec = AsFlag(rec.bTec);
    if (rec.nTecTarget < -300) rec.nTecTarget = -300;
    if (rec.nTecTarget > 300) rec.nTecTarget = 300;
}

// The midpoint goes to 0 here, not to the 0.125 that SanitisePresetRecord puts in for a non-finite
// one.
void ClearPresetVignetting(PresetRecord& rec) {
    rec.params.bVignetEnable = 0;
    rec.params.dVignetAmount = 0.0;
    rec.params.dVignetMidPoint = 0.0;
}

}  // namespace orvalix
