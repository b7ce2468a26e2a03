// The raw statistics callback of the camera object (reached through its interfaces, not exported):
// histogram counts of a processed frame; grey: one array, nBits | 0x8000; colour: three arrays.
#pragma once

typedef void (*OrvalixStatsCallback)(const unsigned int* pCounts, unsigned int nBits, void* pCtx,
                                     unsigned int nArrayBytes);
