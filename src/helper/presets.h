// Named presets of a camera's image settings: the stored record, the serialised set (blob) with its
// CRC-32, and the checks that make a record from outside (the application, an imported blob) safe
// to keep and to load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pipeline/pipeline_params.h"

namespace orvalix {

// One preset: 288 bytes, kept, exchanged through the preset interface and serialised as a whole.
struct OrvalixPresetRecord {
    char szName[128];         // zero-terminated
    PipelineParams params;    // bits 16-19 of params.nOrientFlags carry the pixel format
    uint8_t nSpeed;
    uint8_t nMode;            // 1: a readout mode other than 0
    uint8_t nHz;              // low byte of the light-frequency mode
    uint8_t nFanSpeed;
    uint8_t bTec;
    uint8_t nZero0;
    uint16_t nBlackLevel;     // models with MFLAG_BLACKLEVEL, else 0
    int32_t nTecTarget;       // -300..300
    uint32_t nTriggerExpoTime;
    uint32_t nExpoTime;
    uint32_t nZero1;
};
using PresetRecord = OrvalixPresetRecord;

static_assert(sizeof(PresetRecord) == 288);
static_assert(offsetof(PresetRecord, params) == 128);
static_assert(offsetof(PresetRecord, params) + offsetof(PipelineParams, nOrientFlags) == 244);
static_assert(offsetof(PresetRecord, nSpeed) == 264);
static_assert(offsetof(PresetRecord, nFanSpeed) == 267);
static_assert(offsetof(PresetRecord, nBlackLevel) == 270);
static_assert(offsetof(PresetRecord, nTecTarget) == 272);
static_assert(offsetof(PresetRecord, nTriggerExpoTime) == 276);
static_assert(offsetof(PresetRecord, nExpoTime) == 280);

inline constexpr size_t kPresetRecordBytes = sizeof(PresetRecord);
// The part of a record the preset interface hands out (the last word is always zero).
inline constexpr size_t kPresetExportBytes = 284;
inline constexpr size_t kPresetNameMax = 127;
// A bound on a set taken from outside, so a hostile count cannot demand gigabytes.
inline constexpr size_t kPresetCountMax = 65536;

inline constexpr uint64_t kPresetBlobTag0 = 0x4E55D0F37B7DF5C5ull;
inline constexpr uint64_t kPresetBlobTag1 = 0x88B2EE97ADB874BBull;
inline constexpr size_t kPresetBlobHeaderBytes = 48;  // two tags and the 32-byte group name
inline constexpr size_t kPresetBlobFixedBytes = kPresetBlobHeaderBytes + 4;

// Pixel format in bits 16-19 of the orientation word; the bits of the word a record may carry.
inline constexpr uint32_t kPresetFormatShift = 16;
inline constexpr uint32_t kPresetFormatMask = 0xFu << kPresetFormatShift;
inline constexpr uint32_t kOrientDefinedBits = 0x7D;  // bits 0 and 2 to 6

// CRC-32 of IEEE 802.3 (reflected polynomial 0x04C11DB7, initial value all ones, final complement).
uint32_t Crc32(std::span<const uint8_t> bytes);

// The serialised set: tags, group name, records, CRC over everything before it (0 for no records).
// Empty when memory is short.
std::vector<uint8_t> SerializePresetBlob(const char szGroupName[32], std::span<const PresetRecord> records);

// Reads a blob: refused (false, outputs untouched) unless the length, both tags and the CRC agree;
// the records come out sanitised (SanitisePresetRecord) and the name terminated.
bool ParsePresetBlob(std::span<const uint8_t> blob, std::string* pGroupName, std::vector<PresetRecord>* pRecords);

// What any record from outside gets before it is kept: a terminated name, zero reserved bytes,
// finite vignetting values, no level pair with low at or above high, light-frequency modes of
// 0..2 and flags of 0 or 1. The orientation word and the model-dependent ranges are settled when
// the record is loaded.
void SanitisePresetRecord(PresetRecord& rec);

// Vignetting enable, amount and midpoint cleared.
void ClearPresetVignetting(PresetRecord& rec);

}  // namespace orvalix
