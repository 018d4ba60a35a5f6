/*
 * Tests the settings code from the outside: the address and UUID helpers are checked against fixed
 * tables and patterns, and LoadConfig and Config::Save are run against real files in a private
 * temporary folder. Files are planted with WriteRaw in shapes Save never produces, then read back
 * byte for byte with ReadRaw. FakeCodec and a failing codec drive the pair-key protection paths,
 * and Capture gathers the notes sent to logf so tests can check that no key ever reaches them.
 * Each ConfigTest case starts with no settings file at all.
 */
#include "client/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/file.h"
#include "base/net.h"

namespace client {
namespace {

namespace fs = std::filesystem;

// A private temporary folder per test, removed afterwards.
class ConfigTest : public ::testing::Test {
protected:
    // Two random_device draws make the folder name, so runs side by side do not share files. path_
    // lies one folder deeper than root_ and that folder does not exist yet, so the first load or
    // save must create it.
    void SetUp() override {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("quorvane-config-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root_);
        path_ = (root_ / "Quorvane" / "config.json").string();
    }
    // Owner rights on root_ are set back before removal so remove_all can delete the owner-only
    // tree that Save makes. Both calls take an error_code, so a failed clean-up never fails the
    // test.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    // Writes the text as given, without encode, so damaged, legacy or oddly cased files can be
    // planted. The folder is created first because path_ starts out without one.
    void WriteRaw(const std::string& text) {
        fs::create_directories(fs::path(path_).parent_path());
        ASSERT_TRUE(base::WriteFileOwnerOnly(path_, text));
    }
    // On a read failure it records a non-fatal failure and returns an empty string, so a later
    // comparison fails too instead of reading a missing value.
    std::string ReadRaw() {
        auto t = base::ReadWholeFile(path_);
        EXPECT_TRUE(t) << (t ? "" : t.error().Message());
        return t ? *t : "";
    }
    // Each note passed to the returned Logf is appended to logs_ under logMu_. Tests clear logs_
    // themselves between cases.
    base::Logf Capture() {
        return base::Logf([this](std::string_view m) {
            std::lock_guard lock(logMu_);
            logs_.emplace_back(m);
        });
    }

    fs::path root_;
    std::string path_;
    std::mutex logMu_;
    std::vector<std::string> logs_;
};

// The third group must start with 4 and the fourth with 8, 9, a or b, matching the bits NewUUID
// forces into b[6] and b[8]. For example, b[8] = 0xFF gives (0xFF & 0x3F) | 0x80 = 0xBF, whose
// group starts with "b".
bool IsUUIDv4(const std::string& s) {
    static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(s, re);
}

// Follows the name LoadConfig fills in when the stored one is blank: the host name, or "Windows"
// when that is empty.
std::string HostOrWindows() {
    std::string h = base::HostName();
    return h.empty() ? "Windows" : h;
}

TEST(NormalizeAddr, Cases) {
    struct Case {
        const char* name;
        const char* in;
        // The err field must then equal the whole error message exactly, quotes and escapes
        // included.
        const char* want;  // nullptr: an error
        const char* err;
    };
    const Case cases[] = {
        {"ipv4 default port", "192.168.1.10", "192.168.1.10:24860", nullptr},
        {"ipv4 port, trimmed", "  192.168.1.10:443 \t", "192.168.1.10:443", nullptr},
        {"ipv6 bare", "fe80::1", "[fe80::1]:24860", nullptr},
        {"ipv6 bracketed", "[fe80::1]", "[fe80::1]:24860", nullptr},
        {"ipv6 with port", "[fe80::1]:443", "[fe80::1]:443", nullptr},
        {"name", "mac.local", "mac.local:24860", nullptr},
        {"name with port", "mac.local:1", "mac.local:1", nullptr},
        {"port as typed", "mac.local:0443", "mac.local:0443", nullptr},
        {"port 0", "mac.local:0", nullptr, "alamat \"mac.local:0\" tidak valid"},
        {"port 65536", "mac.local:65536", nullptr, "alamat \"mac.local:65536\" tidak valid"},
        {"port not a number", "mac.local:http", nullptr, "alamat \"mac.local:http\" tidak valid"},
        {"signed port", "mac.local:+80", nullptr, "alamat \"mac.local:+80\" tidak valid"},
        {"empty port", "mac.local:", nullptr, "alamat \"mac.local:\" tidak valid"},
        {"empty host", ":443", nullptr, "alamat \":443\" tidak valid"},
        {"inner space", "mac local", nullptr, "alamat \"mac local\" tidak valid"},
        {"inner space with port", "mac local:80", nullptr, "alamat \"mac local:80\" tidak valid"},
        {"slash", "mac/local", nullptr, "alamat \"mac/local\" tidak valid"},
        {"backslash", "mac\\local", nullptr, "alamat \"mac\\\\local\" tidak valid"},
        {"only brackets", "[]", nullptr, "alamat \"[]\" tidak valid"},
        {"empty", "", nullptr, "alamat kosong"},
        {"blank", " \t\r\n ", nullptr, "alamat kosong"},
        // Pasted text brings Unicode white space.
        {"trailing no-break space", "192.168.1.10\xc2\xa0", "192.168.1.10:24860", nullptr},
        {"ideographic spaces", "\xe3\x80\x80mac.local:443\xe3\x80\x80", "mac.local:443", nullptr},
        {"only unicode blanks", "\xc2\xa0\xe3\x80\x80", nullptr, "alamat kosong"},
        {"inner no-break space", "mac\xc2\xa0local", nullptr, "alamat \"mac\xc2\xa0local\" tidak valid"},
        // At most five digits, leading zeros included.
        {"five digit port", "h:00080", "h:00080", nullptr},
        {"six digit port", "h:000080", nullptr, "alamat \"h:000080\" tidak valid"},
        // A bracket only ever encloses a whole IPv6 host.
        {"bracket inside ipv4", "192.168.1].20", nullptr, "alamat \"192.168.1].20\" tidak valid"},
        {"brackets inside name", "mac[1].local", nullptr, "alamat \"mac[1].local\" tidak valid"},
        {"bracket inside ipv6", "fe80::[1]", nullptr, "alamat \"fe80::[1]\" tidak valid"},
        {"bracket after port", "[fe80::1]:443]", nullptr, "alamat \"[fe80::1]:443]\" tidak valid"},
    };
    // Each successful result must also split again with SplitHostPort, which shows that the output
    // can be dialled and not merely that it looks as expected.
    for (const Case& c : cases) {
        auto got = NormalizeAddr(c.in);
        if (c.want) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
            EXPECT_EQ(*got, c.want) << c.name;
            std::string host, port;
            EXPECT_TRUE(base::SplitHostPort(*got, host, port)) << c.name << ": not dialable";
        } else {
            ASSERT_FALSE(got) << c.name << ": got " << *got;
            EXPECT_EQ(got.error().Message(), c.err) << c.name;
        }
    }
}

// Two calls in a row must differ; together with the pattern check this covers both the version
// bits and the random part.
TEST(NewUUID, FormAndUniqueness) {
    std::string a = NewUUID(), b = NewUUID();
    EXPECT_TRUE(IsUUIDv4(a)) << a;
    EXPECT_TRUE(IsUUIDv4(b)) << b;
    EXPECT_NE(a, b);
}

// The expectation depends on the environment the test runs in, so both the set and the unset
// AppData branches are written out.
TEST_F(ConfigTest, DefaultPathUsesAppData) {
    std::string p = DefaultConfigPath();
    std::string appData = base::GetEnv("AppData");
    if (appData.empty()) {
        EXPECT_EQ(p, base::JoinPath("Quorvane", "config.json"));
    } else {
        EXPECT_EQ(p, base::JoinPath(base::JoinPath(appData, "Quorvane"), "config.json"));
    }
}

// With no file present, LoadConfig generates the device id and name and then saves. The whole file
// text is compared: two-space indent, this exact member order, and the name escaped through the
// JSON library so host names with quotes still match.
TEST_F(ConfigTest, FirstStartCreatesPrivateFolderAndFile) {
    auto loaded = LoadConfig(path_);
    ASSERT_FALSE(loaded.err) << loaded.err->Message();
    const Config& c = loaded.cfg;
    EXPECT_TRUE(c.CmdAsCtrl);
    EXPECT_TRUE(IsUUIDv4(c.DeviceID)) << c.DeviceID;
    EXPECT_EQ(c.Name, HostOrWindows());

    std::string text = ReadRaw();
    std::string want = "{\n  \"server\": \"\",\n  \"serverName\": \"\",\n  \"deviceId\": \"" + c.DeviceID +
                       "\",\n  \"pairKey\": \"\",\n  \"cmdAsCtrl\": true,\n  \"name\": " +
                       nlohmann::json(c.Name).dump() + "\n}";
    EXPECT_EQ(text, want);
    // Save writes to path_ plus ".tmp" and renames it over the target, so nothing may be left
    // under the temporary name.
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
#ifndef _WIN32
    // Only outside Windows are the permission bits meaningful enough to check that both the file
    // and its folder are owner-only.
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(fs::path(path_).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

    // A second start finds everything and does not rewrite the file.
    auto again = LoadConfig(path_);
    // The second load finds an id and a non-blank name, so it returns before saving. Config
    // equality compares only the six file members, not the codec or the flags.
    EXPECT_FALSE(again.err);
    EXPECT_EQ(again.cfg, c);
}

TEST_F(ConfigTest, ReadsMembersCaseInsensitivelyAndIgnoresUnknown) {
    // Member names in odd cases still match because decode lowers each key. The unknown members,
    // one of them a nested object, are skipped without error.
    WriteRaw(R"({"SERVER":"10.0.0.2:24860","ServerName":"Mac Kantor","DEVICEID":"id-1","pairkey":"k1",)"
             R"("CmdAsCtrl":false,"NAME":"  Meja  ","extra":{"a":[1,2]},"other":5})");
    std::string before = ReadRaw();
    auto loaded = LoadConfig(path_);
    ASSERT_FALSE(loaded.err) << loaded.err->Message();
    const Config& c = loaded.cfg;
    EXPECT_EQ(c.Server, "10.0.0.2:24860");
    EXPECT_EQ(c.ServerName, "Mac Kantor");
    EXPECT_EQ(c.DeviceID, "id-1");
    EXPECT_EQ(c.PairKey, "k1");
    EXPECT_FALSE(c.CmdAsCtrl);
    EXPECT_EQ(c.Name, "  Meja  ");  // a name that is not blank stays as stored
    // The loaded file was complete and held no plain key to migrate, so LoadConfig did not write
    // it.
    EXPECT_EQ(ReadRaw(), before);  // complete file: not rewritten
}

TEST_F(ConfigTest, BlankNameOrMissingIdIsFilledAndSaved) {
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {
        {"blank name", R"({"deviceId":"id-7","name":"   "})"},
        {"no device id", R"({"name":"Meja"})"},
    };
    // A second LoadConfig must return the same record, which proves the filled id or name was
    // saved. The absent cmdAsCtrl keeps its default of true and is then written out.
    for (const Case& k : cases) {
        WriteRaw(k.file);
        auto loaded = LoadConfig(path_);
        ASSERT_FALSE(loaded.err) << k.name;
        EXPECT_TRUE(loaded.cfg.CmdAsCtrl) << k.name << ": missing cmdAsCtrl means on";
        auto reread = LoadConfig(path_);
        EXPECT_EQ(reread.cfg, loaded.cfg) << k.name << ": the filled record was saved";
        EXPECT_NE(ReadRaw().find("\"cmdAsCtrl\": true"), std::string::npos) << k.name;
    }
    // After the loop the file holds what LoadConfig saved for the last case, so its stored name
    // comes back.
    EXPECT_EQ(LoadConfig(path_).cfg.Name, "Meja");
    WriteRaw(R"({"deviceId":"id-7","name":"   "})");
    // A name of only spaces counts as blank and is replaced, while the stored id is kept as it is.
    EXPECT_EQ(LoadConfig(path_).cfg.Name, HostOrWindows());
    EXPECT_EQ(LoadConfig(path_).cfg.DeviceID, "id-7");
}

TEST_F(ConfigTest, DamagedFileReportsAndIsNotTouched) {
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {
        {"syntax", R"({"server": "a:1", )"},
        {"not an object", "[1,2]"},
        {"wrong type", R"({"deviceId":"id-3","cmdAsCtrl":"ya","name":"N"})"},
    };
    // In each case LoadConfig returns the error before any save, so the file must stay byte for
    // byte as planted. The message must be the path prefix followed by the wrapped cause's own
    // message.
    for (const Case& k : cases) {
        WriteRaw(k.file);
        auto loaded = LoadConfig(path_);
        ASSERT_TRUE(loaded.err) << k.name;
        std::string prefix = "config " + path_ + " rusak: ";
        EXPECT_EQ(loaded.err->Message().substr(0, prefix.size()), prefix) << k.name << ": " << loaded.err->Message();
        ASSERT_NE(loaded.err->Cause(), nullptr);
        EXPECT_EQ(loaded.err->Message(), prefix + loaded.err->Cause()->Message());
        EXPECT_EQ(ReadRaw(), k.file) << k.name;
    }
    // What was decoded before the fault is kept.
    auto loaded = LoadConfig(path_);
    EXPECT_EQ(loaded.cfg.DeviceID, "id-3");
    EXPECT_TRUE(loaded.cfg.CmdAsCtrl);
}

TEST_F(ConfigTest, SaveWritesExactFormAndReplaces) {
    Config c;
    c.Server = "[fe80::1]:24860";
    // The quotes must come out escaped, and the IPv6 brackets stay inside the string as they are.
    c.ServerName = "Mac \"Ruang\"";
    c.DeviceID = "d";
    c.PairKey = "k";
    c.CmdAsCtrl = false;
    c.Name = "PC";
    ASSERT_TRUE(c.Save(path_));
    EXPECT_EQ(ReadRaw(),
              "{\n  \"server\": \"[fe80::1]:24860\",\n  \"serverName\": \"Mac \\\"Ruang\\\"\",\n  \"deviceId\": \"d\",\n"
              "  \"pairKey\": \"k\",\n  \"cmdAsCtrl\": false,\n  \"name\": \"PC\"\n}");
    // encode replaces bytes that are not valid UTF-8 instead of throwing, so the save succeeds and
    // the file still parses.
    c.Name = std::string("bad \xff byte");  // from the network: not UTF-8, must not break the save
    ASSERT_TRUE(c.Save(path_));
    EXPECT_FALSE(LoadConfig(path_).err);
}

TEST_F(ConfigTest, FailedSaveReportsAndKeepsOldFile) {
    Config c;
    c.DeviceID = "d";
    c.Name = "PC";
    ASSERT_TRUE(c.Save(path_));
    std::string before = ReadRaw();
    // The temporary file's place is taken by a folder: writing it fails.
    fs::create_directories(path_ + ".tmp");
    c.Name = "Lain";
    auto r = c.Save(path_);
    ASSERT_FALSE(r);
    EXPECT_EQ(ReadRaw(), before);
}

// Fake protection: reversible, visibly different from the key.
SecretCodec FakeCodec() {
    // protect wraps the key as "blob[key]". unprotect keeps the text between the fifth character
    // and the last one, so "blob[k]" (7 characters) gives substr(5, 1) = "k"; anything without
    // that wrapper fails.
    SecretCodec codec;
    codec.protect = [](std::string_view key) -> base::Result<std::string> { return "blob[" + std::string(key) + "]"; };
    codec.unprotect = [](std::string_view blob) -> base::Result<std::string> {
        if (!blob.starts_with("blob[") || !blob.ends_with("]")) return base::Fail(base::Error("bukan milik pengguna ini"));
        return std::string(blob.substr(5, blob.size() - 6));
    };
    return codec;
}

TEST_F(ConfigTest, ProtectedKeyRoundTrip) {
    Config c;
    c.DeviceID = "d";
    c.Name = "PC";
    c.PairKey = "rahasia-123";
    c.codec = FakeCodec();
    ASSERT_TRUE(c.Save(path_));
    std::string text = ReadRaw();
    EXPECT_EQ(text.find("rahasia-123"), std::string::npos) << "the key is never stored in the clear";
    // The stored value is the prefix followed by base64 of the fake blob, never the key itself.
    EXPECT_NE(text.find("\"pairKey\": \"dpapi:" + base::Base64Encode("blob[rahasia-123]") + "\""), std::string::npos)
        << text;

    auto loaded = LoadConfig(path_, FakeCodec(), Capture());
    EXPECT_FALSE(loaded.err);
    EXPECT_EQ(loaded.cfg.PairKey, "rahasia-123");
    // A protected key read back needs no migration and the file is complete, so the load leaves
    // the text unchanged.
    EXPECT_EQ(ReadRaw(), text);
}

TEST_F(ConfigTest, PlainLegacyKeyIsAcceptedAndProtected) {
    WriteRaw(R"({"deviceId":"d","pairKey":"lama-456","name":"PC"})");
    // The key has no prefix, so it is read as plain, and because the codec can protect, LoadConfig
    // saves at once with the key protected.
    auto loaded = LoadConfig(path_, FakeCodec(), Capture());
    ASSERT_FALSE(loaded.err);
    EXPECT_EQ(loaded.cfg.PairKey, "lama-456");
    std::string text = ReadRaw();
    EXPECT_EQ(text.find("lama-456"), std::string::npos) << text;
    EXPECT_EQ(LoadConfig(path_, FakeCodec()).cfg.PairKey, "lama-456");
    // Without protection (natively) a plain key is simply kept.
    WriteRaw(R"({"deviceId":"d","pairKey":"lama-456","name":"PC"})");
    // With no protect function there is nothing to migrate to, so the complete file is left alone
    // and the plain key is used as stored.
    EXPECT_EQ(LoadConfig(path_).cfg.PairKey, "lama-456");
}

// Protecting the key fails (DPAPI refused): every other setting is still
// written, the key is stored empty, and the log says so without the key.
TEST_F(ConfigTest, KeyThatCannotBeProtectedIsStoredEmptyWithTheRest) {
    // Only protect is set, so storedKey reaches the failure note. Without unprotect the file is
    // only ever read back with the default codec.
    SecretCodec failing;
    failing.protect = [](std::string_view) -> base::Result<std::string> {
        return base::Fail(base::Error("CryptProtectData: akses ditolak"));
    };
    struct Case {
        const char* name;
        std::function<base::Result<void>()> write;
    };
    const Case cases[] = {
        {"save",
         [&] {
             Config c;
             c.Server = "10.0.0.2:24860";
             c.DeviceID = "d";
             c.Name = "PC";
             c.PairKey = "rahasia-789";
             c.CmdAsCtrl = false;
             c.codec = failing;
             return c.Save(path_, Capture());
         }},
        {"legacy key at load",
         [&] -> base::Result<void> {
             WriteRaw(R"({"server":"10.0.0.2:24860","deviceId":"d","pairKey":"rahasia-789",)"
                        R"("cmdAsCtrl":false,"name":"PC"})");
             auto loaded = LoadConfig(path_, failing, Capture());
             EXPECT_EQ(loaded.cfg.PairKey, "rahasia-789") << "the running program keeps its pairing";
             if (loaded.err) return base::Fail(*loaded.err);
             return {};
         }},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each case starts with no folder at all. In the legacy case LoadConfig sees a plain key
        // and a protect function, so it saves, and that save hits the failing protect.
        fs::remove_all(root_);
        logs_.clear();
        auto r = tc.write();
        ASSERT_TRUE(r) << r.error().Message();
        const std::string text = ReadRaw();
        EXPECT_EQ(text.find("rahasia-789"), std::string::npos) << text;
        // Read back without a codec: the other settings survived while the key was written empty.
        const Config back = LoadConfig(path_).cfg;
        EXPECT_EQ(back.Server, "10.0.0.2:24860");
        EXPECT_FALSE(back.CmdAsCtrl);
        EXPECT_EQ(back.PairKey, "");
        bool noted = false;
        for (const auto& l : logs_) {
            EXPECT_EQ(l.find("rahasia-789"), std::string::npos) << l;
            if (l.find("pairKey tidak bisa dilindungi") != std::string::npos) noted = true;
        }
        EXPECT_TRUE(noted);
    }
}

TEST_F(ConfigTest, UnprotectableKeyCountsAsNoneAndIsNeverLogged) {
    const std::string secret = base::Base64Encode("milik-orang-lain");
    // The values are valid base64 that FakeCodec rejects, text that is not base64, and an empty
    // blob that fails FakeCodec's wrapper check. Each must give exactly one note, an empty key,
    // and no part of the value in the note.
    const std::string values[] = {"dpapi:" + secret, "dpapi:%%%bukan-base64", "dpapi:"};
    for (const std::string& v : values) {
        WriteRaw(R"({"deviceId":"d","pairKey":")" + v + R"(","name":"PC"})");
        logs_.clear();
        auto loaded = LoadConfig(path_, FakeCodec(), Capture());
        EXPECT_FALSE(loaded.err) << v;
        EXPECT_EQ(loaded.cfg.PairKey, "") << v;
        ASSERT_EQ(logs_.size(), 1u) << v;
        EXPECT_EQ(logs_[0].find(secret), std::string::npos) << logs_[0];
        EXPECT_EQ(logs_[0].find("milik-orang-lain"), std::string::npos) << logs_[0];
        EXPECT_EQ(logs_[0].find("bukan-base64"), std::string::npos) << logs_[0];
    }
    // Without a codec a protected value cannot be opened either.
    WriteRaw(R"({"deviceId":"d","pairKey":"dpapi:)" + base::Base64Encode("blob[x]") + R"(","name":"PC"})");
    // With the default codec there is no unprotect, so the value counts as unusable and the key
    // comes back empty.
    EXPECT_EQ(LoadConfig(path_).cfg.PairKey, "");
}

// The settings file exists but cannot be read (here: a folder stands in its place).
TEST_F(ConfigTest, UnreadableFileIsNeverReplacedByEmptyIdentity) {
    // A folder at the file's path makes the read fail with an error other than not-exist, so
    // LoadConfig sets loadUnreadable and generates no id or name.
    fs::create_directories(path_);
    auto loaded = LoadConfig(path_);
    ASSERT_TRUE(loaded.err);
    EXPECT_FALSE(loaded.err->Is(base::kNotExist));
    Config c = loaded.cfg;
    EXPECT_TRUE(c.DeviceID.empty());
    EXPECT_TRUE(c.Name.empty());
    EXPECT_TRUE(c.loadUnreadable);

    // Still unreadable at save time: nothing is written and the error says why.
    c.CmdAsCtrl = false;
    // Save reads the path again, still fails and returns before writeReplacing, so neither the
    // file nor a temporary file appears.
    auto r = c.Save(path_);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("tidak ditimpa"), std::string::npos) << r.error().Message();
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));

    // Readable again: the stored identity and pairing are kept, the change applied.
    fs::remove(path_);
    WriteRaw(R"({"server":"10.0.0.2:24860","serverName":"Mac","deviceId":"id-9","pairKey":"k9",)"
             R"("cmdAsCtrl":true,"name":"Meja"})");
    // Now the file reads. The record has no id, name or server, and serverTouched is false, so all
    // of these and the key are taken from the file, while the record's own CmdAsCtrl of false is
    // written.
    ASSERT_TRUE(c.Save(path_));
    EXPECT_EQ(c.DeviceID, "id-9");
    EXPECT_FALSE(c.loadUnreadable);
    auto reread = LoadConfig(path_);
    EXPECT_FALSE(reread.err);
    EXPECT_EQ(reread.cfg.DeviceID, "id-9");
    EXPECT_EQ(reread.cfg.Name, "Meja");
    EXPECT_EQ(reread.cfg.Server, "10.0.0.2:24860");
    EXPECT_EQ(reread.cfg.ServerName, "Mac");
    EXPECT_EQ(reread.cfg.PairKey, "k9");
    EXPECT_FALSE(reread.cfg.CmdAsCtrl);

    // A server chosen meanwhile stays chosen; its own key is not replaced.
    fs::remove(path_);
    fs::create_directories(path_);
    Config d = LoadConfig(path_).cfg;
    // serverTouched stays false, but the record's server is set and differs from the stored one,
    // so neither adopting branch applies and the record's own key is written. Only the missing
    // device id is taken from the file.
    d.Server = "10.0.0.3:24860";
    d.PairKey = "baru";
    fs::remove(path_);
    WriteRaw(R"({"server":"10.0.0.2:24860","deviceId":"id-9","pairKey":"k9","name":"Meja"})");
    ASSERT_TRUE(d.Save(path_));
    auto after = LoadConfig(path_).cfg;
    EXPECT_EQ(after.Server, "10.0.0.3:24860");
    EXPECT_EQ(after.PairKey, "baru");
    EXPECT_EQ(after.DeviceID, "id-9");
}

}  // namespace
}  // namespace client
