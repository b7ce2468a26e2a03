// Counting the process's threads in tests. A joined thread can stay in /proc for a moment after
// join returns, so counts are taken once they have settled.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace orvalix::test {

inline int CountTasks() {
    // ThreadSanitizer starts a thread of its own at the first thread creation: have it exist before
    // any count is taken, so that counts see only the library's threads.
    static const bool bWarm = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)bWarm;
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The count once threads that are ending have left (unchanged over four reads 5 ms apart).
inline int SettledThreadCount() {
    int n = CountTasks();
    for (int nSame = 0, i = 0; nSame < 4 && i < 400; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int m = CountTasks();
        nSame = m == n ? nSame + 1 : 0;
        n = m;
    }
    return n;
}

// The count, waiting up to a second for it to reach nExpected.
inline int ThreadCountReaching(int nExpected) {
    int n = CountTasks();
    for (int i = 0; i < 200 && n != nExpected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = CountTasks();
    }
    return n;
}

}  // namespace orvalix::test
