// Work memory of the demosaic methods, kept by the pipeline record from frame to frame so that
// processing a frame allocates nothing once the first frame of a geometry has run. One thread at
// a time uses an object (the thread that processes the record's frames).
#pragma once

#include <cstddef>
#include <memory>

namespace orvalix {

class DemosaicWork {
public:
    // The homogeneity-directed method works on tiles of this many interior sites (plus a halo of
    // three sites each side); its memory follows the tile, not the frame.
    static constexpr int kDefaultTileWidth = 128;
    static constexpr int kDefaultTileHeight = 64;

    DemosaicWork() = default;
    DemosaicWork(const DemosaicWork&) = delete;
    DemosaicWork& operator=(const DemosaicWork&) = delete;

    // Values below 1 are taken as 1. Takes effect with the next frame.
    void SetTileSize(int nTileWidth, int nTileHeight);
    int TileWidth() const { return nTileWidth; }
    int TileHeight() const { return nTileHeight; }

    // Largest block this object may hold; a larger request fails as if the allocation had failed.
    void SetByteLimit(size_t nBytes) { nByteLimit = nBytes; }

    // A block of at least nBytes aligned to 64 bytes, kept until a larger one is needed or
    // Release; null when it cannot be allocated (the old block is kept then).
    void* Reserve(size_t nBytes);
    size_t Capacity() const { return nCapacity; }
    void Release();

private:
    struct FreeAligned {
        void operator()(void* p) const;
    };
    std::unique_ptr<void, FreeAligned> pBlock;
    size_t nCapacity = 0;
    size_t nByteLimit = static_cast<size_t>(-1);
    int nTileWidth = kDefaultTileWidth;
    int nTileHeight = kDefaultTileHeight;
};

}  // namespace orvalix
