/*
 * Serialises defect-pixel lists and a serial number into one little-endian byte record.
 * FactoryRecord drives the work: it has DefectPayload group and encode the points, compresses that
 * result, then puts a header in front and the caller's serial bytes behind. Those bytes can come
 * from SerialRecord, whose output has the required size. The functions share no state, and bad
 * input throws before any record is returned.
 */
#include "sim/factory_data_builder.h"

#include <bzlib.h>

#include <cctype>
#include <stdexcept>
#include <utility>

namespace orvalix::sim {

namespace {

// Low byte first: 0x1234 is stored as 34 12. Higher bits are dropped, so callers check the range
// beforehand.
void Put16(std::vector<uint8_t>& out, uint32_t n) {
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t n) {
    Put16(out, n & 0xFFFF);
    Put16(out, n >> 16);
}

constexpr uint32_t kGroupStep = 255;  // stored records use 255, not 256
// 65279 splits into quotient 255 and remainder 254; 65280 would give quotient 256, which wraps to
// 0 in a byte.
constexpr uint32_t kMaxCoordinate = 255 * kGroupStep + 254;

}  // namespace

std::vector<uint8_t> SerialRecord(const std::string& szLetters, const std::string& szDateTime,
                                  const std::string& szHex) {
    // 2 + 12 + 17 characters plus the final NUL give the 32 bytes FactoryRecord insists on.
    if (szLetters.size() != 2 || szDateTime.size() != 12 || szHex.size() != 17)
        throw std::invalid_argument("SerialRecord: parts of length 2, 12 and 17 expected");
    std::vector<uint8_t> rec(szLetters.begin(), szLetters.end());
    rec.insert(rec.end(), szDateTime.begin(), szDateTime.end());
    rec.insert(rec.end(), szHex.begin(), szHex.end());
    rec.push_back(0);
    return rec;
}

std::vector<uint8_t> DefectPayload(const std::vector<std::vector<DefectPixel>>& lists) {
    if (lists.size() > 0xFFFF) throw std::invalid_argument("DefectPayload: too many lists");
    std::vector<uint8_t> out = {'2'};
    Put16(out, static_cast<uint32_t>(lists.size()));
    for (const auto& list : lists) {
        std::vector<std::pair<std::pair<uint8_t, uint8_t>, std::vector<DefectPixel>>> groups;
        for (const DefectPixel& p : list) {
            if (p.x > kMaxCoordinate || p.y > kMaxCoordinate)
                throw std::invalid_argument("DefectPayload: coordinate out of range");
            const std::pair<uint8_t, uint8_t> key{static_cast<uint8_t>(p.x / kGroupStep),
                                                  static_cast<uint8_t>(p.y / kGroupStep)};
            // A linear search over a vector keeps groups in insertion order; a sorted map would
            // change the output bytes.
            auto it = groups.begin();
            while (it != groups.end() && it->first != key) ++it;
            if (it == groups.end()) it = groups.insert(groups.end(), {key, {}});
            it->second.push_back(p);
        }
        // This is the total over all groups; the number of groups isn't stored, so a reader must
        // add up group sizes to find the list's end.
        Put32(out, static_cast<uint32_t>(list.size()));
        for (const auto& [key, points] : groups) {
            if (points.size() > 0xFFFF) throw std::invalid_argument("DefectPayload: group too large");
            out.push_back(key.first);
            out.push_back(key.second);
            Put16(out, static_cast<uint32_t>(points.size()));
            // All y remainders precede all x remainders, the reverse of the key order. Point (600,
            // 10) has key (2, 0) and stores 10, then 90.
            for (const DefectPixel& p : points) out.push_back(static_cast<uint8_t>(p.y % kGroupStep));
            for (const DefectPixel& p : points) out.push_back(static_cast<uint8_t>(p.x % kGroupStep));
        }
    }
    return out;
}

std::vector<uint8_t> FactoryRecord(const std::vector<uint8_t>& serial32,
                                   const std::vector<std::vector<DefectPixel>>& lists) {
    if (serial32.size() != 32) throw std::invalid_argument("FactoryRecord: serial record must be 32 bytes");
    std::vector<uint8_t> payload = DefectPayload(lists);
    // Worst-case bzip2 output: 1% plus 600 bytes over the input.
    unsigned int nCompressed = static_cast<unsigned int>(payload.size() + payload.size() / 100 + 600);
    std::vector<uint8_t> compressed(nCompressed);
    // nCompressed passes in the buffer capacity and comes back as the actual size, hence the
    // resize below.
    const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(compressed.data()), &nCompressed,
                                            reinterpret_cast<char*>(payload.data()),
                                            static_cast<unsigned int>(payload.size()), 9, 0, 0);
    if (rc != BZ_OK) throw std::runtime_error("FactoryRecord: bzip2 compression failed");
    compressed.resize(nCompressed);

    std::vector<uint8_t> rec;
    // Counts header and stream but not the serial, so it's also the offset where the serial
    // starts.
    Put32(rec, static_cast<uint32_t>(kFactoryStreamOffset + compressed.size()));
    rec.push_back('2');
    Put32(rec, static_cast<uint32_t>(payload.size()));
    rec.insert(rec.end(), compressed.begin(), compressed.end());
    rec.insert(rec.end(), serial32.begin(), serial32.end());
    return rec;
}

}  // namespace orvalix::sim
