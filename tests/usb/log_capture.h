// Captures the library's log file for the tests of this folder: the process moves to a fresh
// directory holding an empty "orvalix.log", which the library then writes. Once per process.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"

namespace orvalix::usb::test {

class LogCapture {
public:
    static LogCapture& Get() {
        static LogCapture capture;
        return capture;
    }

    // Device-request and trace lines on or off.
    static void Enable(uint32_t nFlags) {
        g_nPrivateFlag.store((g_nPrivateFlag.load() & ~3u) | nFlags);
    }

    void Mark() { nMark_ = Size(); }
    std::string SinceMark() const {
        std::ifstream in(szPath_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(nMark_));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    LogCapture() {
        char szTemplate[] = "/tmp/orvalix-usb-test-XXXXXX";
        const char* pszDir = mkdtemp(szTemplate);
        if (!pszDir || chdir(pszDir) != 0) std::abort();
        szPath_ = std::string(pszDir) + "/orvalix.log";
        const int fd = open(szPath_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0) std::abort();
        close(fd);
        OpenLogFile();
    }

    size_t Size() const {
        struct stat st {};
        return stat(szPath_.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }

    std::string szPath_;
    size_t nMark_ = 0;
};

}  // namespace orvalix::usb::test
