// Builds factory-data records as a camera stores them: a length word, the version byte, the
// payload size, the bzip2-compressed defect lists, then the 32-byte serial-number record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvalix::sim {

struct DefectPixel {
    uint32_t x = 0;
    uint32_t y = 0;
};

// "XX" + YYMMDDhhmmss + 17 hex capitals, NUL-padded to 32 bytes; throws std::invalid_argument
// unless the three parts have exactly those lengths.
std::vector<uint8_t> SerialRecord(const std::string& szLetters, const std::string& szDateTime,
                                  const std::string& szHex);

// Uncompressed payload: '2', the list count, then per list the count and the groups of points
// sharing (x / 255, y / 255), in order of first appearance. Throws std::invalid_argument for a
// coordinate that does not fit (above 255 * 255 + 254) or a group over 65535 points.
std::vector<uint8_t> DefectPayload(const std::vector<std::vector<DefectPixel>>& lists);

// The whole record; throws std::runtime_error when compression fails.
std::vector<uint8_t> FactoryRecord(const std::vector<uint8_t>& serial32,
                                   const std::vector<std::vector<DefectPixel>>& lists);

// Offsets inside a record, for tests that corrupt one field.
constexpr size_t kFactoryLengthOffset = 0;
constexpr size_t kFactoryVersionOffset = 4;
constexpr size_t kFactoryPayloadSizeOffset = 5;
constexpr size_t kFactoryStreamOffset = 9;

}  // namespace orvalix::sim
