// Runs a shell command and collects its exit status and its output (stdout and stderr together).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace orvalix::test {

struct CommandOutcome {
    int nStatus = -1;  // exit status, -1 when it did not exit normally
    std::string szOut;
};

inline CommandOutcome RunCommand(const std::string& szCmd) {
    CommandOutcome r;
    FILE* f = popen((szCmd + " 2>&1").c_str(), "r");
    if (!f) return r;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) r.szOut += buf;
    const int st = pclose(f);
    r.nStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace orvalix::test
