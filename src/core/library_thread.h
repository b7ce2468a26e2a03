// Marks a camera's own threads: its capture and delivery threads (owner: the camera object, with the
// stream generation they serve) and the pipeline workers of its helper (owner: the helper). An
// operation that would join a camera's streaming threads refuses to run on that camera's own threads,
// since a thread cannot wait for itself or its peers; other cameras' threads may call it.
#pragma once

#include <cstdint>

namespace orvalix {

void MarkOwnThread(const void* pOwner, uint64_t nStreamGeneration = 0);
bool IsOwnThread(const void* pOwner);
// The stream generation the calling thread was started for (0 when it serves none).
uint64_t OwnThreadGeneration();

}  // namespace orvalix
