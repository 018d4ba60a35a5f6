#include "app/dpapi.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/config.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Checks that the blob does not contain the key in clear, that it round-trips, and that damaged or
// unrelated input fails.
TEST(Dpapi, RoundTripHidesTheKey) {
    const std::string key = "k3y-0123456789abcdef";
    auto blob = protectKey(key);
    ASSERT_TRUE(blob) << blob.error().Message();
    EXPECT_EQ(blob->find(key), std::string::npos);
    auto back = unprotectKey(*blob);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, key);

    std::string damaged = *blob;
    damaged.back() ^= 0x5A;  // inside the signature
    auto bad = unprotectKey(damaged);
    ASSERT_FALSE(bad);
    // Failures carry the name of the failing call as a prefix of their message.
    EXPECT_EQ(bad.error().Message().rfind("CryptUnprotectData: ", 0), 0u);
    EXPECT_FALSE(unprotectKey("bukan blob"));
}

TEST(Dpapi, SettingsFileHoldsOnlyTheProtectedKey) {
    // The directory name includes the process id, so test runs at the same time use separate
    // files.
    const fs::path dir = fs::temp_directory_path() / ("quorvane-dpapi-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir);
    const std::string path = (dir / "config.json").string();
    const std::string key = "rahasia-pairing-key-42";
    {
        client::LoadedConfig first = client::LoadConfig(path, dpapiCodec());
        first.cfg.Server = "10.0.0.2:24860";
        first.cfg.PairKey = key;
        ASSERT_TRUE(first.cfg.Save(path));
    }
    std::ifstream f(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    f.close();
    // The saved text must not contain the clear key, only a quoted value with the "dpapi:" prefix.
    EXPECT_EQ(text.find(key), std::string::npos);
    EXPECT_NE(text.find("\"dpapi:"), std::string::npos);

    // Loading with the same codec under the same user must give back the original key.
    client::LoadedConfig again = client::LoadConfig(path, dpapiCodec());
    EXPECT_FALSE(again.err);
    EXPECT_EQ(again.cfg.PairKey, key);
    std::error_code ec;
    // Cleanup uses an error_code so that a failed removal does not fail the test.
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace app
