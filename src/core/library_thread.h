// Marks the library's own threads (capture, delivery, pipeline workers). Operations that would join
// a streaming thread refuse to run on them, since a thread cannot wait for itself or its peers.
#pragma once

namespace orvalix {

void MarkLibraryThread();
bool IsLibraryThread();

}  // namespace orvalix
