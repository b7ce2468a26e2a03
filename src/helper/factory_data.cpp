/*
 * Decodes the factory record in two independent halves, the serial record first and then the
 * compressed defect lists, so damage to one still leaves the other usable. ParseFactoryRecord
 * checks the header, has IsValidSerialRecord judge the 32 bytes at the offset, unpacks the bzip2
 * stream and passes the result to ParsePayload. Results reach the output only after their own
 * checks have passed, and the two valid flags tell the caller which half to use.
 */
#include "helper/factory_data.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace orvalix {

namespace {

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsUpperHex(uint8_t c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }
bool IsCapital(uint8_t c) { return c >= 'A' && c <= 'Z'; }

unsigned TwoDigits(const uint8_t* p) { return unsigned(p[0] - '0') * 10 + unsigned(p[1] - '0'); }

// Reads the payload's lists. False on any count or length that does not fit.
bool ParsePayload(std::span<const uint8_t> payload, uint32_t nResolutionCount,
                  std::vector<std::vector<DefectPoint>>& lists) {
    if (payload.size() < 3 || payload[0] != kFactoryVersion) return false;
    if (ReadU16(payload.data() + 1) != nResolutionCount) return false;
    // From here pos never exceeds n, because each advance follows a check of the bytes left; that
    // keeps the unsigned n - pos below from wrapping.
    size_t pos = 3;
    const size_t n = payload.size();
    lists.assign(nResolutionCount, {});
    for (uint32_t r = 0; r < nResolutionCount; ++r) {
        if (n - pos < 4) return false;
        const uint32_t m = ReadU32(payload.data() + pos);
        pos += 4;
        if (m > kDefectListMaxPoints) return false;
        std::vector<DefectPoint>& pts = lists[r];
        pts.reserve(m);
        while (pts.size() < m) {
            if (n - pos < 4) return false;
            const int32_t hiX = payload[pos], hiY = payload[pos + 1];
            const uint32_t k = ReadU16(payload.data() + pos + 2);
            pos += 4;
            // A group may not overrun the announced count: with m = 10 and 8 points stored, k = 3
            // is refused. A group with k = 0 adds nothing but still uses up 4 bytes, so the loop
            // ends.
            if (k > m - pts.size()) return false;
            if ((n - pos) / 2 < k) return false;
            const uint8_t* loY = payload.data() + pos;
            const uint8_t* loX = loY + k;
            // The high bytes are shared by the whole group: hiX = 2 with loX = 10 gives x = 2 *
            // 255 + 10 = 520.
            for (uint32_t j = 0; j < k; ++j) pts.push_back(DefectPoint{hiX * 255 + loX[j], hiY * 255 + loY[j], 1});
            pos += size_t(k) * 2;
        }
    }
    for (auto& pts : lists)
        std::sort(pts.begin(), pts.end(),
                  [](const DefectPoint& a, const DefectPoint& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    return true;
}

}  // namespace

bool IsValidSerialRecord(std::span<const uint8_t, kSerialRecordBytes> rec) {
    if (rec[31] != 0) return false;
    if (!IsCapital(rec[0]) || !IsCapital(rec[1])) return false;
    for (size_t i = 2; i < 14; ++i)
        if (!IsDigit(rec[i])) return false;
    for (size_t i = 14; i < 31; ++i)
        if (!IsUpperHex(rec[i])) return false;
    // The loop above has proved these characters to be digits, which TwoDigits does not check
    // itself.
    const unsigned year = TwoDigits(&rec[2]), month = TwoDigits(&rec[4]), day = TwoDigits(&rec[6]);
    const unsigned hour = TwoDigits(&rec[8]), minute = TwoDigits(&rec[10]), second = TwoDigits(&rec[12]);
    return year >= 11 && year <= 38 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 &&
           minute <= 59 && second <= 59;
}

void FormatProductionDate(const char szSerial[kSerialRecordBytes], char szDate[10]) {
    szDate[0] = '2';
    szDate[1] = '0';
    std::memcpy(szDate + 2, szSerial + 2, 6);
    szDate[8] = 0;
    szDate[9] = 0;
}

FactoryRecord ParseFactoryRecord(std::span<const uint8_t> bytes, uint32_t nResolutionCount) {
    FactoryRecord out;
    if (bytes.size() < 9) return out;
    const uint32_t l = ReadU32(bytes.data());
    if (l < 9 || l > bytes.size() || bytes[4] != kFactoryVersion) return out;

    // The offset may be at most 8192 - 32 = 8160, and subtracting l from the size cannot wrap
    // because l was checked against it above.
    if (l <= kFactoryDataMaxBytes - kSerialRecordBytes && bytes.size() - l >= kSerialRecordBytes) {
        std::span<const uint8_t, kSerialRecordBytes> rec(bytes.data() + l, kSerialRecordBytes);
        if (IsValidSerialRecord(rec)) {
            std::memcpy(out.szSerial, rec.data(), kSerialRecordBytes);
            out.bSerialValid = true;
        }
    }

    const uint32_t n = ReadU32(bytes.data() + 5);
    if (n == 0 || n > kFactoryPayloadMaxBytes) return out;
    const size_t nCompressed = l - 9;
    if (nCompressed > UINT_MAX) return out;

    std::unique_ptr<char[]> payload(new (std::nothrow) char[n]());
    if (!payload) return out;
    // Goes in as the buffer capacity and comes back as the size produced; a stream that unpacks to
    // fewer or more than n bytes is rejected.
    unsigned int nOut = n;
    // bzlib takes a non-const source but does not write to it.
    char* src = const_cast<char*>(reinterpret_cast<const char*>(bytes.data() + 9));
    const int rc = BZ2_bzBuffToBuffDecompress(payload.get(), &nOut, src, static_cast<unsigned>(nCompressed), 0, 0);
    if (rc != BZ_OK || nOut != n) return out;

    // Filled aside, so a payload that fails halfway leaves no partial lists in the result.
    std::vector<std::vector<DefectPoint>> lists;
    if (!ParsePayload(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.get()), n),
                      nResolutionCount, lists))
        return out;
    out.lists = std::move(lists);
    out.bListsValid = true;
    return out;
}

}  // namespace orvalix
