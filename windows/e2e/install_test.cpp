// The setup program under Wine, in a fresh prefix of its own (the installer
// writes to the prefix's real user folders, Start menu and registry): a silent
// install, an install over a running and paired copy, and a silent uninstall.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "e2e/program.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane";
constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kKey = "kunci-pasang";

fs::path setupProgram() {
    return fs::path(ToolPaths().exe).parent_path() / ("Quorvane-" QUORVANE_VERSION "-setup.exe");
}

// A Wine prefix of its own with its wineserver, ended and removed at the end.
class FreshPrefix {
public:
    FreshPrefix() {
        ok = Run(wine({"wineboot", "--init"}), 300s).exit == 0;
        Run(env({"/usr/lib/wine/wineserver64", "-p"}), 30s);
        for (const auto& e : fs::directory_iterator(dir.Path() / "drive_c" / "users", ec)) {
            if (e.path().filename() != "Public") user = e.path();
        }
    }
    ~FreshPrefix() { Run(env({"/usr/lib/wine/wineserver64", "-k"}), 30s); }

    std::vector<std::string> env(std::vector<std::string> argv) const {
        std::vector<std::string> out{"env", "WINEPREFIX=" + dir.Path().string(), "WINEDEBUG=-all",
                                     "WINEDLLOVERRIDES=mscoree,mshtml="};
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }
    std::vector<std::string> wine(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), ToolPaths().wine);
        return env(std::move(argv));
    }
    // Output to a file: the program a setup starts inherits it and lives on.
    int RunSetup(const std::string& exe, const std::vector<std::string>& args) const {
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(wine(argv), 180s).exit;
    }

    // Name -> data of a registry key's values ("" data for an empty value).
    std::map<std::string, std::string> Values(const std::string& key) const {
        std::map<std::string, std::string> out;
        std::istringstream in(Run(wine({"reg", "query", key}), 60s).output);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            for (const char* type : {"REG_SZ", "REG_DWORD"}) {
                const std::size_t t = line.find(std::string("    ") + type);
                if (t == std::string::npos) continue;
                const std::string name = line.substr(line.find_first_not_of(' '), t - line.find_first_not_of(' '));
                const std::size_t v = line.find_first_not_of(' ', t + 4 + std::string(type).size());
                out[name] = v == std::string::npos ? "" : line.substr(v);
            }
        }
        return out;
    }

    WindowDump Dump() const { return ParseDump(Run(wine({ToolPaths().probe, "dump"}), 30s).output); }

    fs::path Roaming() const { return user / "AppData" / "Roaming"; }
    fs::path InstallDir() const { return user / "AppData" / "Local" / "Programs" / "Quorvane"; }
    fs::path Shortcut() const {
        return Roaming() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Quorvane.lnk";
    }

    TempDir dir{"quorvane-prefix"};
    fs::path user;
    bool ok = false;
    std::error_code ec;
};

// Waits for the n-th Welcome; every Hello so far came with the stored key.
bool WaitPairedSession(const Mac& mac, int n) {
    if (!mac.peer->WaitFor([n](const tools::PeerRecord& r) { return r.welcomed >= n; }, 60s)) return false;
    for (const auto& h : mac.peer->Snapshot().hellos) {
        if (h.PairKey.empty() || !h.PIN.empty()) return false;
    }
    return mac.peer->Snapshot().rejects.empty();
}

TEST(Installer, InstallsUpgradesARunningPairedCopyAndUninstalls) {
    ASSERT_TRUE(fs::exists(setupProgram())) << setupProgram();
    FreshPrefix prefix;
    ASSERT_TRUE(prefix.ok) << "wineboot in " << prefix.dir.Path();
    ASSERT_FALSE(prefix.user.empty());
    const fs::path artifacts = ToolPaths().artifacts;
    fs::create_directories(artifacts, prefix.ec);

    // ---- silent install ----
    ASSERT_EQ(prefix.RunSetup(setupProgram().string(), {"/S"}), 0);
    const fs::path exe = prefix.InstallDir() / "quorvane.exe";
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_TRUE(fs::exists(prefix.InstallDir() / "uninstall.exe"));
    EXPECT_TRUE(fs::exists(prefix.InstallDir() / "isa-l-license.txt"));
    EXPECT_TRUE(fs::exists(prefix.Shortcut()));
    EXPECT_EQ(ReadFile(exe), ReadFile(ToolPaths().exe)) << "the build's program, unchanged";

    const std::string winDir = "C:\\users\\" + prefix.user.filename().string() + "\\AppData\\Local\\Programs\\Quorvane";
    const std::string winExe = winDir + "\\quorvane.exe";
    auto values = prefix.Values(kUninstallKey);
    EXPECT_EQ(values["DisplayName"], "Quorvane");
    EXPECT_EQ(values["DisplayVersion"], QUORVANE_VERSION);
    EXPECT_EQ(values["Publisher"], "Quorvane");
    EXPECT_EQ(values["DisplayIcon"], winExe + ",0");
    EXPECT_EQ(values["InstallLocation"], winDir);
    EXPECT_EQ(values["UninstallString"], "\"" + winDir + "\\uninstall.exe\"");
    EXPECT_EQ(values["QuietUninstallString"], "\"" + winDir + "\\uninstall.exe\" /S");
    EXPECT_EQ(values["NoModify"], "0x1");
    EXPECT_EQ(values["NoRepair"], "0x1");
    EXPECT_NE(values["EstimatedSize"], "0x0");
    EXPECT_FALSE(values["EstimatedSize"].empty());
    // The value the program itself writes and recognises.
    EXPECT_EQ(prefix.Values(kRunKey)["Quorvane"], "\"" + winExe + "\" --tray");
    WriteFile(artifacts / "install-uninstall-entry.txt", e2e::Run(prefix.wine({"reg", "query", kUninstallKey}), 60s).output);

    // ---- the installed program starts and connects, paired as a user left it ----
    auto mac = Mac::Start();
    ASSERT_TRUE(mac) << mac.error().Message();
    mac->peer->PreloadKey(kKey);
    const fs::path settings = prefix.Roaming() / "Quorvane";
    fs::create_directories(settings, prefix.ec);
    ASSERT_TRUE(WriteFile(settings / "config.json",
                          "{\n  \"server\": \"" + mac->Addr() +
                              "\",\n  \"serverName\": \"\",\n  \"deviceId\": \"e2e-device\",\n  \"pairKey\": \"" + kKey +
                              "\",\n  \"cmdAsCtrl\": true,\n  \"name\": \"e2e\"\n}"));
    // Marks this copy as the old one: a PE ignores bytes after its last section.
    {
        std::string old = ReadFile(exe) + "salinan-lama";
        ASSERT_TRUE(WriteFile(exe, old));
    }
    TempDir out("quorvane-installed");
    auto first = Child::Spawn(prefix.wine({exe.string(), "-tray"}), out.Path() / "program.out");
    ASSERT_TRUE(first) << first.error().Message();
    ASSERT_TRUE(WaitPairedSession(*mac, 1)) << ReadFile(settings / "quorvane.log");

    // ---- install again over the running, paired copy ----
    ASSERT_EQ(prefix.RunSetup(setupProgram().string(), {"/S"}), 0);
    EXPECT_TRUE(first->Wait(30s).has_value()) << "the running copy was asked to quit";
    EXPECT_EQ(ReadFile(exe), ReadFile(ToolPaths().exe)) << "replaced";
    EXPECT_NE(ReadFile(settings / "quorvane.log").find(" Quorvane berhenti\n"), std::string::npos);
    // Started again by the setup, with the key it had: no PIN asked.
    EXPECT_TRUE(WaitPairedSession(*mac, 2)) << ReadFile(settings / "quorvane.log");
    EXPECT_NE(ReadFile(settings / "config.json").find("\"pairKey\""), std::string::npos);
    const WindowDump running = prefix.Dump();
    EXPECT_TRUE(running.found);
    EXPECT_TRUE(running.Text(app::idStatus).starts_with("Terhubung")) << running.Text(app::idStatus);

    // ---- silent uninstall ----
    const int closedBefore = mac->peer->Snapshot().closed;
    ASSERT_EQ(prefix.RunSetup(exe.parent_path().append("uninstall.exe").string(), {"/S"}), 0);
    // The uninstaller runs on from a copy of itself: wait for its work.
    EXPECT_TRUE(Eventually([&] { return !fs::exists(prefix.InstallDir()); }, 60s)) << "program folder removed";
    EXPECT_FALSE(fs::exists(prefix.Shortcut()));
    EXPECT_TRUE(Eventually([&] { return prefix.Values(kUninstallKey).empty(); }, 30s)) << "uninstall entry removed";
    EXPECT_EQ(prefix.Values(kRunKey).count("Quorvane"), 0u);
    EXPECT_TRUE(fs::exists(settings / "config.json")) << "settings kept";
    EXPECT_FALSE(prefix.Dump().found) << "the program no longer runs";
    EXPECT_TRUE(mac->peer->WaitFor([&](const tools::PeerRecord& r) { return r.closed > closedBefore; }, 10s));
}

}  // namespace
}  // namespace e2e
