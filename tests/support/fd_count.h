// Counting the process's open file descriptors in tests, to show that nothing is left open.
#pragma once

#include <dirent.h>

namespace orvalix::test {

inline int CountFds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

}  // namespace orvalix::test
