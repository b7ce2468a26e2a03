#pragma once

#include <cstdint>

namespace orvalix {

// Luminance weights of each 8-bit value: double products and their truncated bytes.
struct LuminanceTables {
    double adRed[256];
    double adGreen[256];
    double adBlue[256];
    uint8_t abRed[256];
    uint8_t abGreen[256];
    uint8_t abBlue[256];
};

// Integer YUV to RGB terms, each product formed in single precision and truncated toward zero.
struct YuvTables {
    int32_t anLuma[256];  // (i - 16) x 1.164
    int32_t an391[256];   // (i - 128) x 0.391
    int32_t an813[256];   // (i - 128) x 0.813
    int32_t an1596[256];  // (i - 128) x 1.596
    int32_t an2018[256];  // (i - 128) x 2.018
};

// Fill the process-wide tables; the first call does the work, later calls return at once.
void InitLumaTables();
void InitYuvTables();

// Read-only views of the tables, valid once the matching Build function has run.
const LuminanceTables& LumaTables();
const YuvTables& YuvTable();

}  // namespace orvalix
