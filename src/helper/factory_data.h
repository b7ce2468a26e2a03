// The factory-data record stored in the camera: a header, the defect-pixel lists of every resolution
// compressed as one bzip2 stream, and a 32-byte serial-number record.
//
// Record (little-endian): L (u32, offset of the serial record, at least 9), version byte '2',
// N (u32, payload size 1..131072), L - 9 bytes of bzip2 data, then the serial record at L.
// Payload: '2', R (u16, list count), R lists of M (u32, at most 2047) points given in groups of
// hiX, hiY, K (u16), K bytes loY, K bytes loX; x = hiX * 255 + loX, y = hiY * 255 + loY.
//
// The record comes from the device, so every length, count and offset is checked against the bytes
// actually present; nothing is read outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "helper/defect_list.h"

namespace orvalix {

inline constexpr size_t kFactoryDataMaxBytes = 8192;
inline constexpr size_t kSerialRecordBytes = 32;
inline constexpr uint32_t kFactoryPayloadMaxBytes = 131072;
inline constexpr uint32_t kDefectListMaxPoints = 2047;
inline constexpr uint8_t kFactoryVersion = '2';

struct FactoryRecord {
    bool bSerialValid = false;
    char szSerial[kSerialRecordBytes] = {};
    bool bListsValid = false;
    // One list of points per resolution, sorted by y then x; empty unless bListsValid.
    std::vector<std::vector<DefectPoint>> lists;
};

// Parses the bytes read from the camera. A bad header gives nothing; a bad serial record leaves the
// lists; a bad payload (or a list count other than nResolutionCount) gives no lists.
FactoryRecord ParseFactoryRecord(std::span<const uint8_t> bytes, uint32_t nResolutionCount);

// The 32-byte serial record: two capital letters, twelve digits of a date and time (year 11..38),
// seventeen capital hexadecimal characters, a zero byte.
bool IsValidSerialRecord(std::span<const uint8_t, kSerialRecordBytes> rec);

// "20" followed by the year, month and day digits of a valid serial record, zero-terminated.
void FormatProductionDate(const char szSerial[kSerialRecordBytes], char szDate[10]);

}  // namespace orvalix
