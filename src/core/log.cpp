#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace orvalix {

namespace {
std::atomic<FILE*> g_pLog{nullptr};
}

void OpenLogFile() {
    // No O_CREAT and no symbolic links: the library never creates or redirects a file, it only
    // writes one the user placed there.
    int fd = open("orvalix.log", O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return;
    }
    FILE* pFile = fdopen(fd, "wb");
    if (!pFile) {
        close(fd);
        return;
    }
    g_pLog.store(pFile, std::memory_order_release);
}

void LogMessage(const char* pszFormat, ...) {
    FILE* pFile = g_pLog.load(std::memory_order_acquire);
    if (!pFile) return;
    va_list ap;
    va_start(ap, pszFormat);
    flockfile(pFile);  // message, newline and flush as one unit across threads
    vfprintf(pFile, pszFormat, ap);
    fputc('\n', pFile);
    fflush(pFile);
    funlockfile(pFile);
    va_end(ap);
}

void LogFunctionError(const char* pszOperation) { LogMessage("%s: error", pszOperation); }

void LogControlError(int nResult, int nLine) { LogMessage("control error, ret = %d, line = %d", nResult, nLine); }

int LogControlErrorIfEnabled(int nResult, int nLine) {
    if (IsDeviceLogEnabled()) LogControlError(nResult, nLine);
    return 0;
}

void LogControlErrorChecked(int nResult, int nLine) {
    if (IsDeviceLogEnabled()) LogControlError(nResult, nLine);
}

void LogAbbRect(uint16_t nXStart, uint16_t nXLen, uint16_t nYStart, uint16_t nYLen) {
    LogMessage("IspSetABBRect = %hu, %hu, %hu, %hu", nXStart, nXLen, nYStart, nYLen);
}

}  // namespace orvalix
