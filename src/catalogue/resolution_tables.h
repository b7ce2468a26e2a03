// The resolution tables of the camera families: the family's eSize table and the aRes of its
// model records hold the same entries in the same order, index 0 the full frame.
#pragma once

#include "core/resolution_entry.h"

namespace orvalix {

inline constexpr ResolutionEntry kSizesA[] = {{1280, 960, 1, 1}, {640, 480, 2, 1}};
inline constexpr ResolutionEntry kSizesB[] = {{2048, 1536, 1, 1}, {1024, 768, 2, 1}};
inline constexpr ResolutionEntry kSizesC[] = {{640, 480, 1, 1}};
inline constexpr ResolutionEntry kSizesD[] = {{748, 578, 1, 1}};
inline constexpr ResolutionEntry kSizesE[] = {{748, 576, 1, 1}};
inline constexpr ResolutionEntry kSizesF[] = {{1920, 1200, 1, 1}, {960, 600, 2, 1}};
inline constexpr ResolutionEntry kSizesG[] = {{1920, 1200, 1, 1}};
inline constexpr ResolutionEntry kSizesH[] = {{3072, 2048, 1, 1}, {1536, 1024, 2, 1}};
inline constexpr ResolutionEntry kSizesI[] = {{3040, 2048, 1, 1}, {1520, 1024, 2, 1}};
inline constexpr ResolutionEntry kSizesJ[] = {{4640, 3506, 1, 1}, {2304, 1750, 2, 1}, {1536, 1168, 3, 1}};
inline constexpr ResolutionEntry kSizesK[] = {{1920, 1080, 1, 1}};
inline constexpr ResolutionEntry kSizesL[] = {{5440, 3648, 1, 1}, {2736, 1824, 2, 1}, {1824, 1216, 3, 1}};
inline constexpr ResolutionEntry kSizesM[] = {{4640, 3506, 1, 1}, {2304, 1750, 2, 1}, {1536, 1160, 3, 1}};
inline constexpr ResolutionEntry kSizesN[] = {{720, 540, 1, 1}};
inline constexpr ResolutionEntry kSizesO[] = {
    {5440, 3648, 1, 1}, {4080, 2160, 1, 1}, {2736, 1824, 2, 1}, {1824, 1216, 3, 1}};
inline constexpr ResolutionEntry kSizesP[] = {
    {3704, 2778, 1, 1}, {4096, 2160, 1, 1}, {2048, 1080, 2, 1}, {1360, 720, 3, 1}};
inline constexpr ResolutionEntry kSizesQ[] = {
    {5440, 3648, 1, 1}, {4096, 2160, 1, 1}, {2736, 1824, 2, 1}, {1824, 1216, 3, 1}};

}  // namespace orvalix
