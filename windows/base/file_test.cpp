/*
 * Tests the whole-file helpers on a fresh temporary folder. They cover writing, reading back,
 * renaming over an existing file, sizes, removal, folder creation, error kinds, path splitting
 * and, outside Windows, the owner-only permission bits.
 */
#include "base/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace base {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under the system temp directory, removed in TearDown with errors
// ignored.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random numbers joined keep the folders of parallel or repeated runs apart.
        root_ = (fs::temp_directory_path() / ("quorvane-file-" + std::to_string(rd()) + std::to_string(rd()))).string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string root_;
};

TEST_F(FileTest, WriteReadRenameSize) {
    std::string dir = JoinPath(JoinPath(root_, "a\xC3\xA9"), "b");  // non-ASCII folder name
    // Neither the root nor its child exists yet, so this creates every level.
    ASSERT_TRUE(MakeDirsOwnerOnly(dir));
    ASSERT_TRUE(MakeDirsOwnerOnly(dir));  // existing: fine
    std::string f = JoinPath(dir, "x.json");
    std::string g = JoinPath(dir, "y.json");
    std::string data(100000, '\0');
    // The i*7 values wrap into single bytes, so the data holds zero bytes and every byte value,
    // which checks a binary round trip.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(WriteFileOwnerOnly(f, data));
    auto back = ReadWholeFile(f);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
    ASSERT_TRUE(WriteFileOwnerOnly(g, "old"));
    // The target exists with other content, so this checks replacement.
    ASSERT_TRUE(RenameReplace(f, g));
    EXPECT_EQ(*ReadWholeFile(g), data);
    EXPECT_EQ(*FileSize(g), data.size());
    EXPECT_TRUE(ReadWholeFile(f).error().Is(kNotExist));
    EXPECT_TRUE(FileSize(f).error().Is(kNotExist));
    ASSERT_TRUE(RemoveFile(g));
    // The file is already gone, so a second removal fails.
    EXPECT_FALSE(RemoveFile(g));
#ifndef _WIN32
    ASSERT_TRUE(WriteFileOwnerOnly(g, "x"));
    // The checks are masked to the permission bits so that file-type bits do not interfere.
    EXPECT_EQ(fs::status(g).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    // An existing file with a wider mode becomes private when rewritten.
    fs::permissions(g, fs::perms::all);
    ASSERT_TRUE(WriteFileOwnerOnly(g, "y"));
    EXPECT_EQ(fs::status(g).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(FileTest, ErrorsAndPaths) {
    EXPECT_TRUE(ReadWholeFile(JoinPath(root_, "missing")).error().Is(kNotExist));
    ASSERT_TRUE(MakeDirsOwnerOnly(root_));
    // A folder is not a readable file, and not a missing one.
    auto r = ReadWholeFile(root_);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().Is(kNotExist));
    EXPECT_FALSE(r.error().Message().empty());

    EXPECT_EQ(DirName("a/b/c.json"), "a/b");
    // Backslashes split too, so Windows paths work on either build.
    EXPECT_EQ(DirName("C:\\Users\\x\\c.json"), "C:\\Users\\x");
    EXPECT_EQ(DirName("c.json"), "");
    EXPECT_FALSE(HostName().empty());
    EXPECT_EQ(GetEnv("QUORVANE_SURELY_UNSET_VARIABLE"), "");
}

}  // namespace
}  // namespace base
