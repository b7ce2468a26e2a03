// The process-wide CPU DMA latency request held while cameras stream, reference-counted over them.
#pragma once

namespace orvalix {

void PmQosRequest(bool bUp);

// Tests point the request at a file of their own instead of the kernel's device.
void SetPmQosPathForTest(const char* pszPath);
bool IsPmQosHeld();

}  // namespace orvalix
