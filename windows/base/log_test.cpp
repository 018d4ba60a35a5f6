/*
 * Tests the stamp text against a local time built with mktime, and that four threads logging
 * through one Logf leave only whole, stamped lines each ending in one break. It also checks the
 * stamp precision each output gets with and without a file, and that ProcessLogger is a single
 * object.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <thread>
#include <vector>

namespace base {
namespace {

// Flushes and rewinds first, because the logger wrote through this same FILE* and left its
// position at the end.
std::string ReadAll(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

TEST(Log, StampIsLocalTimeToTheMicrosecond) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    // tm_mon counts from zero, so 4 is May, matching "05" in the stamp.
    tm.tm_mon = 4;
    tm.tm_mday = 1;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 10;
    // -1 lets mktime decide daylight saving time, so the clock reading 13:45:10 holds in any zone.
    tm.tm_isdst = -1;
    const auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(123456);
    EXPECT_EQ(LogStamp(t), "2024/05/01 13:45:10.123456 ");
    // Taking away 123455 µs leaves 1 µs, which checks the zero padding "000001".
    EXPECT_EQ(LogStamp(t - std::chrono::microseconds(123455)), "2024/05/01 13:45:10.000001 ");
    EXPECT_EQ(LogStampToSecond(t), "2024/05/01 13:45:10 ");
}

TEST(Log, LinesAreStampedWholeAndEndWithOneBreak) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    LineLogger logger;
    logger.SetOutputs(f, false);
    Logf logf([&](std::string_view m) { logger.Write(m); });
    ASSERT_TRUE(static_cast<bool>(logf));
    EXPECT_FALSE(static_cast<bool>(Logf()));
    Logf()("ignored %d", 1);  // an empty Logf is a no-op

    logf("HELLO terkirim ke %s (pairKey=%v)", "10.0.0.2:24860", true);
    logf("sudah ada baris baru\n");
    {
        // jthreads join when the vector is destroyed at the closing brace, so all 200 lines are
        // written before the file is read.
        std::vector<std::jthread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) logf("penulis %d baris %d", t, i);
            });
        }
    }
    const std::string text = ReadAll(f);
    std::fclose(f);

    const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} (.*))");
    std::vector<std::string> bodies;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::smatch m;
        const std::string l = text.substr(start, nl - start);
        // Every line must carry a full microsecond stamp; a torn or merged line fails here.
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        bodies.push_back(m[1]);
    }
    // start reaching the end shows the text ends with a break and nothing trails it.
    EXPECT_EQ(start, text.size());
    // 2 single lines plus 4 writers times 50 lines each makes 202.
    ASSERT_EQ(bodies.size(), 202u);
    EXPECT_EQ(bodies[0], "HELLO terkirim ke 10.0.0.2:24860 (pairKey=true)");
    // A message with its own break still yields one line and no empty one.
    EXPECT_EQ(bodies[1], "sudah ada baris baru");
}

// Without a log file the lines go to standard error stamped to the second;
// with one, both outputs carry the same stamp to the microsecond.
TEST(Log, StderrAloneIsStampedToTheSecond) {
    const std::regex toSecond(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} tanpa berkas\n)");
    const std::regex toMicro(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} dengan berkas\n)");
    LineLogger logger;
    // A new logger has no file and stderr enabled, so it uses the stamp to the second.
    testing::internal::CaptureStderr();
    logger.Write("tanpa berkas");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(err, toSecond)) << err;

    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    logger.SetOutputs(f, true);
    testing::internal::CaptureStderr();
    logger.Write("dengan berkas");
    err = testing::internal::GetCapturedStderr();
    const std::string inFile = ReadAll(f);
    std::fclose(f);
    EXPECT_TRUE(std::regex_match(err, toMicro)) << err;
    // The file and stderr receive the identical line, since the line is built once per Write.
    EXPECT_EQ(inFile, err);

    // Setting the file back to null returns stderr to the stamp to the second.
    logger.SetOutputs(nullptr, true);  // the file was closed again
    testing::internal::CaptureStderr();
    logger.Write("tanpa berkas");
    err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(err, toSecond)) << err;
}

TEST(Log, ProcessLoggerIsOneObject) {
    EXPECT_EQ(&ProcessLogger(), &ProcessLogger());
    EXPECT_TRUE(static_cast<bool>(ProcessLogf()));
}

}  // namespace
}  // namespace base
