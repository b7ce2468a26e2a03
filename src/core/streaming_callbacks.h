#pragma once

namespace orvalix {

// Stands in for a null event callback in pull and OpenCL mode.
inline void EmptyEventCallback(unsigned int, void*) {}

}  // namespace orvalix
