#include "core/pm_qos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "core/library_thread.h"

TEST(PmQos, HeldOnceOverSeveralCameras) {
    const std::string path = ::testing::TempDir() + "orvalix_pmqos";
    { std::ofstream f(path); }
    orvalix::SetPmQosPathForTest(path.c_str());
    orvalix::PmQosRequest(true);
    orvalix::PmQosRequest(true);
    EXPECT_TRUE(orvalix::IsPmQosHeld());
    orvalix::PmQosRequest(false);
    EXPECT_TRUE(orvalix::IsPmQosHeld());
    orvalix::PmQosRequest(false);
    EXPECT_FALSE(orvalix::IsPmQosHeld());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);  // one request of 20 microseconds, written once
    std::ifstream f(path, std::ios::binary);
    int32_t v = 0;
    f.read(reinterpret_cast<char*>(&v), 4);
    EXPECT_EQ(v, 20);
    std::remove(path.c_str());
}

TEST(PmQos, MissingDeviceIsIgnored) {
    orvalix::SetPmQosPathForTest("/nonexistent/cpu_dma_latency");
    orvalix::PmQosRequest(true);
    EXPECT_FALSE(orvalix::IsPmQosHeld());
    orvalix::PmQosRequest(false);
}

TEST(LibraryThread, MarkIsPerThreadAndPerOwner) {
    int nA = 0, nB = 0;
    bool bOwnA = false, bOwnB = false;
    uint64_t nGen = 0;
    std::thread t([&] {
        orvalix::MarkOwnThread(&nA, 7);
        bOwnA = orvalix::IsOwnThread(&nA);
        bOwnB = orvalix::IsOwnThread(&nB);
        nGen = orvalix::OwnThreadGeneration();
    });
    t.join();
    EXPECT_TRUE(bOwnA);
    EXPECT_FALSE(bOwnB);  // another camera's thread is not this one's
    EXPECT_EQ(nGen, 7u);
    EXPECT_FALSE(orvalix::IsOwnThread(&nA));
    EXPECT_FALSE(orvalix::IsOwnThread(nullptr));
}
