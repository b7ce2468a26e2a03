// The OpenCL C source of the kernel "ocl_pipeline". The library keeps the text scrambled so that it
// does not sit in the binary as plain text; KernelSource descrambles it on each call.
#pragma once

#include <cstddef>
#include <string>

namespace orvalix::ocl {

// The kernel's source text.
std::string KernelSource();

// Length of the source text in characters.
size_t KernelSourceLength();

}  // namespace orvalix::ocl
