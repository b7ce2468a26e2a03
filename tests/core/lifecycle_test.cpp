// Private-flag word, log file and its gates, SleepMs.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "orvalix.h"

using namespace orvalix;

// The flag word outlives the test, so it is saved first and put back at the end. The checks are
// EXPECT, not ASSERT, so a failed one still reaches the restore.
TEST(PrivateFlag, Table) {
    const unsigned nSaved = DllgetPrivateFlag();
    // A mask of all ones clears every old bit, so the word becomes exactly the flag value.
    DllputPrivateFlag(4, 0xFFFFFFFF);
    EXPECT_EQ(DllgetPrivateFlag(), 4u);
    struct Case {
        unsigned nFlag, nMask, nAfter;
    } aCases[] = {{2, 2, 6}, {1, 1, 7}, {8, 0, 15}, {0, 2, 13}, {0, 0xFFFFFFFF, 0}, {0x80000000u, 0, 0x80000000u}};
    // Rows build on each other, starting from 4, and their order matters. Each result equals the
    // old word without the mask bits, combined with the flag: 15 with flag 0 and mask 2 gives 13,
    // while 7 with flag 8 and mask 0 gives 15.
    for (auto c : aCases) {
        EXPECT_EQ(DllputPrivateFlag(c.nFlag, c.nMask), 0u);
        EXPECT_EQ(DllgetPrivateFlag(), c.nAfter);
    }
    DllputPrivateFlag(PRIVATEFLAG_DEVICE_LOG, 0xFFFFFFFF);
    EXPECT_TRUE(IsDeviceLogEnabled());
    EXPECT_FALSE(IsTraceLogEnabled());
    DllputPrivateFlag(nSaved, 0xFFFFFFFF);
}

// Sixteen threads each own two bits, one in the low half and one in the high half. If an update
// were not atomic, a thread could write back a stale word and erase a bit another thread had just
// set.
TEST(PrivateFlag, ConcurrentPutsLoseNoBit) {
    const unsigned nSaved = DllgetPrivateFlag();
    DllputPrivateFlag(0, 0xFFFFFFFF);
    std::vector<std::thread> a;
    for (unsigned bit = 0; bit < 16; ++bit)
        a.emplace_back([bit] {
            for (int i = 0; i < 2000; ++i) {
                // The first form clears and sets the bit in one update, the second only adds a
                // bit; both must leave the other threads' bits alone.
                DllputPrivateFlag(1u << bit, 1u << bit);
                DllputPrivateFlag(1u << (bit + 16), 0);
            }
        });
    for (auto& t : a) t.join();
    EXPECT_EQ(DllgetPrivateFlag(), 0xFFFFFFFFu);
    DllputPrivateFlag(nSaved, 0xFFFFFFFF);
}

namespace {

// Runs f in a child process inside a fresh temporary directory; returns the child's exit status.
int InChild(const std::function<int(const std::string&)>& f) {
    char tmpl[] = "/tmp/orvalix-log-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // The fork keeps the changed directory, the opened log and the flag word out of the parent.
    // Test assertions made in the child would not reach the parent, so f reports through its
    // return value; 90, 91 and 92 are taken by failures of the helper itself.
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(90);
        // _exit skips exit handlers and does not flush stdio buffers copied from the parent, so
        // test output is not printed twice.
        _exit(f(dir));
    }
    int st = 0;
    waitpid(pid, &st, 0);
    std::string cmd = "rm -rf " + dir;
    if (std::system(cmd.c_str()) != 0) return 91;
    // A child killed by a signal has no exit status and yields 92, so a crash fails the comparison
    // with 0.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 92;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

// The log opens only a regular file that already exists; it never creates or follows a link.
TEST(LogFile, OpenRules) {
    EXPECT_EQ(InChild([](const std::string&) {
                  OpenLogFile();
                  LogMessage("%s", "x");
                  return access("orvalix.log", F_OK) == 0 ? 1 : 0;  // never created
              }),
              0);
    EXPECT_EQ(InChild([](const std::string&) {
                  { std::ofstream("orvalix.log") << "old content\n"; }
                  // The stream was closed at the end of its block, so the old content is already
                  // in the file when the log opens.
                  OpenLogFile();
                  if (ReadFile("orvalix.log") != "") return 1;  // emptied at open
                  LogMessage("OpenCamera, %s", "ok");
                  LogControlError(-7, 12);
                  LogAbbRect(1, 2, 3, 4);
                  LogFunctionError("ReadRegister");
                  // The file is read while the log is still open, so lines must have left any
                  // buffer by now. Each helper ends its own line.
                  return ReadFile("orvalix.log") ==
                                 "OpenCamera, ok\ncontrol error, ret = -7, line = 12\n"
                                 "IspSetABBRect = 1, 2, 3, 4\nReadRegister: error\n"
                             ? 0
                             : 2;
              }),
              0);
    EXPECT_EQ(InChild([](const std::string& dir) {
                  { std::ofstream(dir + "/target") << "keep\n"; }
                  if (symlink("target", "orvalix.log") != 0) return 3;
                  // The link leads to an existing regular file, so only the link itself can be the
                  // reason to refuse it. The target must be neither emptied nor appended to.
                  OpenLogFile();
                  LogMessage("%s", "leak");
                  return ReadFile(dir + "/target") == "keep\n" ? 0 : 1;
              }),
              0);
    EXPECT_EQ(InChild([](const std::string&) {
                  if (mkdir("orvalix.log", 0700) != 0) return 3;
                  OpenLogFile();
                  LogMessage("%s", "x");  // nothing to write to, and no crash
                  return 0;
              }),
              0);
}

TEST(LogFile, GatedHelpersWriteOnlyWithTheirBit) {
    EXPECT_EQ(InChild([](const std::string&) {
                  { std::ofstream("orvalix.log"); }
                  OpenLogFile();
                  // Sets the whole word, since the child inherits the parent's flags. Bit 1 is
                  // clear here, so neither of the next two calls may write.
                  DllputPrivateFlag(4, 0xFFFFFFFF);
                  if (LogControlErrorIfEnabled(-1, 1) != 0) return 1;
                  LogControlErrorChecked(-1, 2);
                  // Adds bit 1 and keeps 4, so the word is 5 and only the call with -9 leaves a
                  // line.
                  DllputPrivateFlag(1, 1);
                  LogControlErrorChecked(-9, 3);
                  return ReadFile("orvalix.log") == "control error, ret = -9, line = 3\n" ? 0 : 2;
              }),
              0);
}

TEST(LogFile, LinesOfTwoThreadsNeverInterleave) {
    EXPECT_EQ(InChild([](const std::string&) {
                  { std::ofstream("orvalix.log"); }
                  OpenLogFile();
                  auto writer = [](char c) {
                      // Every line is 40 equal letters, so a mixed line matches neither pattern,
                      // and the count of 20000 catches lost or extra lines.
                      const std::string s(40, c);
                      for (int i = 0; i < 10000; ++i) LogMessage("%s", s.c_str());
                  };
                  std::thread a(writer, 'a'), b(writer, 'b');
                  a.join();
                  b.join();
                  std::ifstream f("orvalix.log");
                  int n = 0;
                  for (std::string l; std::getline(f, l); ++n)
                      if (l != std::string(40, 'a') && l != std::string(40, 'b')) return 1;
                  return n == 20000 ? 0 : 2;
              }),
              0);
}

namespace {
// The handler does nothing but must exist: the default action of SIGUSR1 would end the process,
// and an ignored signal would not interrupt the sleep.
void OnSignal(int) {}
}  // namespace

TEST(SleepMsTest, ResumesOnlyWithWholeSecondsLeft) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;  // no SA_RESTART: nanosleep returns EINTR
    sigaction(SIGUSR1, &sa, nullptr);
    auto run = [](uint32_t nMs, int nInterruptAfterMs) {
        // Taken outside the helper thread's lambda, so the signal goes to the thread that sleeps.
        const pthread_t self = pthread_self();
        std::thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(nInterruptAfterMs));
            pthread_kill(self, SIGUSR1);
        });
        const uint32_t t0 = TickMs();
        SleepMs(nMs);
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32. It is taken before the join, so waiting for the helper is not counted.
        const uint32_t d = TickMs() - t0;
        t.join();
        return d;
    };
    // Interrupted at 200 ms, about 1.3 s remain, so the sleep goes on to its full length; the
    // bound allows 10 ms of slack. In the second call only about 70 ms remain, less than a second,
    // so it returns early.
    EXPECT_GE(run(1500, 200), 1490u);
    EXPECT_LT(run(100, 30), 90u);
    signal(SIGUSR1, SIG_DFL);
}
