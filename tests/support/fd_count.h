// Counting the process's open file descriptors in tests, to show that nothing is left open.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace orvalix::test {

inline int CountFds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The count, waiting up to a second for it to reach nExpected: the simulator's side of a closed
// connection goes a moment after the library closed its own.
inline int FdCountReaching(int nExpected) {
    int n = CountFds();
    for (int i = 0; i < 200 && n != nExpected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = CountFds();
    }
    return n;
}

}  // namespace orvalix::test
