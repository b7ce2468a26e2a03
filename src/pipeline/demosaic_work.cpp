/*
 * Keeps one aligned block that grows on demand and is reused, uncleared, for requests within its
 * capacity.
 */
#include "pipeline/demosaic_work.h"

#include <cstdlib>

namespace orvalix {

void DemosaicWork::FreeAligned::operator()(void* p) const { std::free(p); }

void DemosaicWork::SetTileSize(int nWidth, int nHeight) {
    nTileWidth = nWidth < 1 ? 1 : nWidth;
    nTileHeight = nHeight < 1 ? 1 : nHeight;
}

void* DemosaicWork::Reserve(size_t nBytes) {
    if (nBytes <= nCapacity) return pBlock.get();
    if (nBytes > nByteLimit || nBytes > static_cast<size_t>(-1) - 63) return nullptr;
    // Rounds up to a multiple of the alignment, so 100 becomes 128; the check above stops the
    // addition wrapping.
    const size_t nRounded = (nBytes + 63) & ~size_t(63);
    void* p = std::aligned_alloc(64, nRounded);
    if (!p) return nullptr;
    // Frees the old block without copying it, so pointers from earlier calls dangle.
    pBlock.reset(p);
    nCapacity = nRounded;
    return p;
}

void DemosaicWork::Release() {
    pBlock.reset();
    nCapacity = 0;
}

}  // namespace orvalix
