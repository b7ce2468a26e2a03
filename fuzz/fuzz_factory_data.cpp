// The factory-data record as read from the camera: as raw bytes, and wrapped around a compressed
// payload with a valid header so that the payload parser is reached on every input.
#include <bzlib.h>

#include <vector>

#include "fuzz/fuzz_input.h"
#include "helper/factory_data.h"

using orvalix::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    FuzzInput in(pData, nSize);
    const uint8_t nMode = in.Take<uint8_t>();
    const uint32_t nResolutions = in.Take<uint8_t>() % 18;
    if (!(nMode & 1)) {
        (void)orvalix::ParseFactoryRecord(in.Rest(), nResolutions);
        return 0;
    }
    // The rest is the payload: compress it, then lay out header, stream and serial record.
    const std::span<const uint8_t> payload = in.Bytes(orvalix::kFactoryPayloadMaxBytes);
    std::vector<char> packed(payload.size() + payload.size() / 100 + 600);
    unsigned nPacked = static_cast<unsigned>(packed.size());
    std::vector<char> src(payload.begin(), payload.end());
    if (BZ2_bzBuffToBuffCompress(packed.data(), &nPacked, src.data(), static_cast<unsigned>(src.size()), 1, 0, 0) !=
        BZ_OK)
        return 0;
    const uint32_t nL = 9 + nPacked;
    std::vector<uint8_t> rec(nL + orvalix::kSerialRecordBytes);
    auto put32 = [&rec](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) rec[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, nL);
    rec[4] = orvalix::kFactoryVersion;
    put32(5, static_cast<uint32_t>(payload.size()));
    std::copy(packed.begin(), packed.begin() + nPacked, rec.begin() + 9);
    // Mode bit 1 gives a well-formed serial record, otherwise bytes of the payload's start.
    static constexpr char kSerial[] = "AB2011231200000123456789ABCDEF01";
    for (size_t i = 0; i < orvalix::kSerialRecordBytes; ++i)
        rec[nL + i] = (nMode & 2) ? static_cast<uint8_t>(kSerial[i] * (i != 31))
                                  : (i < payload.size() ? payload[i] : 0);
    // Mode bit 2 cuts the record anywhere, as a short read from the device would.
    size_t nKeep = rec.size();
    if (nMode & 4) nKeep = (nMode >> 3) * rec.size() / 32;
    (void)orvalix::ParseFactoryRecord(std::span<const uint8_t>(rec.data(), nKeep), nResolutions);
    return 0;
}
