// Process-wide log file and its two gates.
#pragma once

#include <atomic>
#include <cstdint>

#include "orvalix.h"

namespace orvalix {

extern std::atomic<uint32_t> g_nPrivateFlag;

inline bool IsDeviceLogEnabled() { return (g_nPrivateFlag.load(std::memory_order_relaxed) & PRIVATEFLAG_DEVICE_LOG) != 0; }
inline bool IsTraceLogEnabled() { return (g_nPrivateFlag.load(std::memory_order_relaxed) & PRIVATEFLAG_TRACE_LOG) != 0; }

// printf-style; one whole line per call, flushed. Does nothing while the log file is closed.
// Outside text (names, ids, versions) must go through "%s", never as the format.
void LogMessage(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void LogFunctionError(const char* pszOperation);
void LogControlError(int nResult, int nLine);
int LogControlErrorIfEnabled(int nResult, int nLine);
void LogControlErrorChecked(int nResult, int nLine);
void LogAbbRect(uint16_t nXStart, uint16_t nXLen, uint16_t nYStart, uint16_t nYLen);

// Opens "orvalix.log" in the working directory when it already exists as a writable regular file.
void OpenLogFile();

}  // namespace orvalix
