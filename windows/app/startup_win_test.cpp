/*
 * Tests the start-up steps against real files, access lists, mutexes and windows, then the built
 * program as a child process. Each file test works in its own TempFolder under the system
 * temporary folder, which is removed afterwards. The single-instance tests play the first instance
 * inside this process. They create the mutex or a window of the expected class, pump this thread's
 * messages, and read lastMessage to see whether the show request reached recordingProc. The
 * program tests start quorvane.exe from this test's folder with AppData redirected to a temporary
 * folder, and skip when the program was not built.
 */
#include "app/startup.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "base/text.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder per object, removed with everything in it on destruction; removal errors are
// ignored, so a file still open cannot fail the test.
class TempFolder {
public:
    TempFolder() {
        // The process id and a counter keep folders apart between runs going at once and between
        // objects in one run, e.g. quorvane-startup-1234-1 then quorvane-startup-1234-2.
        static int n = 0;
        path = fs::temp_directory_path() /
               ("quorvane-startup-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++n));
        fs::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
    fs::path path;
};

// Writes n copies of c, replacing anything the file held before.
void writeBytes(const fs::path& p, std::size_t n, char c) {
    std::ofstream f(p, std::ios::binary);
    f << std::string(n, c);
}

// The whole file as bytes; an empty string when the file cannot be opened.
std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Each case starts with a 3-byte older rotation and a log of c.size bytes of 'x'. After one logged
// line, the size of the .old file shows whether rotation happened.
TEST(StartupLog, RotatesOnlyAboveTwoMebibytes) {
    struct Case {
        std::size_t size;
        bool rotated;
    };
    // The limit is exclusive: 2097153 bytes are moved aside, while exactly 2097152 bytes and a
    // 10-byte log are appended to.
    for (Case c : {Case{2097152 + 1, true}, Case{2097152, false}, Case{10, false}}) {
        SCOPED_TRACE(c.size);
        TempFolder dir;
        const fs::path log = dir.path / "quorvane.log";
        const fs::path old = dir.path / "quorvane.log.old";
        writeBytes(old, 3, 'o');  // an older rotation, replaced when rotating
        writeBytes(log, c.size, 'x');
        setupLog(dir.str());
        // closeLog must run before reading, so the file is no longer held by the logger when it is
        // read back.
        base::ProcessLogf()("baris uji %d", 7);
        closeLog();
        const std::string now = readAll(log);
        if (c.rotated) {
            // The whole oversized log became the .old file, replacing the 3-byte one, and the new
            // log holds only the fresh line.
            EXPECT_EQ(fs::file_size(old), c.size);
            EXPECT_EQ(now.find('x'), std::string::npos) << "a new log was begun";
        } else {
            EXPECT_EQ(fs::file_size(old), 3u);
            // The original bytes stay at the start with the new line after them, and the older
            // rotation is untouched.
            EXPECT_EQ(now.substr(0, c.size), std::string(c.size, 'x')) << "appended to";
        }
        // In every case the text follows the timestamp and a space.
        EXPECT_NE(now.find(" baris uji 7\n"), std::string::npos);
    }
}

// setupLog has to create two missing folder levels before it can create the file.
TEST(StartupLog, CreatesTheFolderAndFile) {
    TempFolder dir;
    const fs::path nested = dir.path / "a" / "Quorvane";
    setupLog(nested.string());
    base::ProcessLogf()("pertama");
    closeLog();
    // A 26-character timestamp, a space, the 7-letter text and the newline make 26 + 1 + 7 + 1 =
    // 35 bytes. Index 4 is the first date separator and index 19 the dot before the fractional
    // seconds.
    const std::string text = readAll(nested / "quorvane.log");
    // "2024/05/01 13:45:10.123456 pertama\n"
    ASSERT_EQ(text.size(), 27u + 8u);
    EXPECT_EQ(text[4], '/');
    EXPECT_EQ(text[19], '.');
    EXPECT_EQ(text.substr(26), " pertama\n");
}

// Checks the fixed text, then that ensureManifest writes a missing file, leaves an identical one
// untouched and rewrites any difference.
TEST(StartupManifest, IsTheExactTextAndRewrittenOnlyWhenItDiffers) {
    const std::string_view m = visualStylesManifest();
    ASSERT_EQ(m.size(), 387u);
    // 56 bytes: the XML declaration line including its newline.
    EXPECT_EQ(m.substr(0, 56), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
    EXPECT_NE(m.find("publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"), std::string_view::npos);
    EXPECT_EQ(m.back(), '\n');

    TempFolder dir;
    const fs::path p = dir.path / "visualstyles.manifest";
    auto first = ensureManifest(p.string());
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first);
    EXPECT_EQ(readAll(p), m);

    // Identical: left alone, so its time stays.
    const auto stamp = fs::last_write_time(p) - 1h;
    // Setting the write time an hour back makes a rewrite visible, since a write would move it to
    // now.
    fs::last_write_time(p, stamp);
    auto again = ensureManifest(p.string());
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(fs::last_write_time(p), stamp);

    std::string oneByte(m);
    // oneByte changes offset 100, longer adds a 388th byte, shorter drops the last byte, and the
    // empty string covers a zero-length file.
    std::fill_n(oneByte.begin() + 100, 1, 'X');  // one byte differs
    std::string longer = std::string(m) + "\n";
    std::string shorter(m.substr(0, 386));
    for (const std::string& bad : {oneByte, longer, shorter, std::string()}) {
        std::ofstream(p, std::ios::binary) << bad;
        auto r = ensureManifest(p.string());
        ASSERT_TRUE(r);
        EXPECT_TRUE(*r);
        EXPECT_EQ(readAll(p), m);
    }
}

// What the file's access list allows everyone and the current user, and
// whether anybody else may write it.
struct FileAccess {
    ACCESS_MASK everyone = 0;
    ACCESS_MASK user = 0;
    // Set by any allowed entry, other than the user's or SYSTEM's, that carries a bit for writing
    // data or for changing the access list or owner; an Everyone entry with such bits counts too.
    bool othersWrite = false;
    // The access list as SDDL text, used only in failure messages.
    std::string sddl;
};

// Folds each allowed entry of the file's DACL into the masks. Deny entries and other entry types
// are skipped, so a denial never lowers a mask. When the DACL cannot be read, every field stays
// empty and the Everyone read check then fails.
FileAccess readAccess(const fs::path& p) {
    FileAccess out;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(p.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &sd) != ERROR_SUCCESS ||
        dacl == nullptr) {
        return out;
    }
    wchar_t* text = nullptr;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                               nullptr)) {
        out.sddl = base::Utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
        ::LocalFree(text);
    }
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    // The first call only reports the size the user SID needs; the second fills the buffer.
    DWORD need = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    std::vector<unsigned char> user(need);
    ::GetTokenInformation(token, TokenUser, user.data(), need, &need);
    ::CloseHandle(token);
    PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    unsigned char world[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
    DWORD worldSize = sizeof world, systemSize = sizeof system;
    ::CreateWellKnownSid(WinWorldSid, nullptr, world, &worldSize);
    ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize);
    // Bits that change content, access list or owner; reading bits never count as writing.
    const ACCESS_MASK writing = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* h = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&h)) || h->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(h);
        PSID sid = reinterpret_cast<PSID>(&ace->SidStart);
        if (::EqualSid(sid, world)) out.everyone |= ace->Mask;
        if (::EqualSid(sid, userSid)) {
            out.user |= ace->Mask;
        } else if (!::EqualSid(sid, system) && (ace->Mask & writing) != 0) {
            out.othersWrite = true;  // SYSTEM is always shown under Wine
        }
    }
    ::LocalFree(sd);
    return out;
}

// The manifest lies in the owner-only settings folder but is readable by
// everyone and writable by the owner alone, also when an older file is rewritten.
TEST(StartupManifest, ReadableByEveryoneWritableByTheOwner) {
    TempFolder dir;
    // The folder and the old file are made owner-only first, so the manifest's wider access list
    // has to come from ensureManifest itself.
    ASSERT_TRUE(base::MakeDirsOwnerOnly((dir.path / "Quorvane").string()));
    const fs::path p = dir.path / "Quorvane" / "visualstyles.manifest";
    ASSERT_TRUE(base::WriteFileOwnerOnly(p.string(), "old"));
    // The order matters: the first pass rewrites the owner-only file holding "old" and removes it,
    // so the second pass creates the file from nothing.
    for (const char* step : {"rewritten", "created"}) {
        SCOPED_TRACE(step);
        auto r = ensureManifest(p.string());
        ASSERT_TRUE(r) << r.error().Message();
        EXPECT_TRUE(*r);
        const FileAccess a = readAccess(p);
        EXPECT_EQ(a.everyone & FILE_READ_DATA, ACCESS_MASK(FILE_READ_DATA)) << a.sddl;
        EXPECT_EQ(a.everyone & (FILE_WRITE_DATA | FILE_APPEND_DATA), 0u) << a.sddl;
        EXPECT_EQ(a.user & (FILE_READ_DATA | FILE_WRITE_DATA), ACCESS_MASK(FILE_READ_DATA | FILE_WRITE_DATA)) << a.sddl;
        EXPECT_FALSE(a.othersWrite) << a.sddl;
        fs::remove(p);
    }
}

// After enableVisualStyles an activation context must be active on the calling thread;
// GetCurrentActCtx hands out a reference, which is released.
TEST(StartupManifest, VisualStylesActivateOnThisThread) {
    TempFolder dir;
    enableVisualStyles(dir.str());
    EXPECT_EQ(readAll(dir.path / "visualstyles.manifest"), visualStylesManifest());
    HANDLE active = nullptr;
    ASSERT_TRUE(::GetCurrentActCtx(&active));
    EXPECT_NE(active, nullptr);
    if (active) ::ReleaseActCtx(active);
}

// ---- single instance ----

UINT lastMessage = 0;
// Records only msgShow, so other messages delivered during creation or pumping cannot hide a
// missing request; every message still goes on to the default procedure.
LRESULT CALLBACK recordingProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == msgShow) lastMessage = msg;
    return ::DefWindowProcW(w, msg, wp, lp);
}

// A hidden 10×10 window of class cls handled by recordingProc; returns null when creation fails.
HWND makeWindow(const wchar_t* cls) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = recordingProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    // The window tests may have left the real window procedure registered under this name.
    ::UnregisterClassW(cls, wc.hInstance);
    ::RegisterClassExW(&wc);
    return ::CreateWindowExW(0, cls, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
}

// Dispatches everything already queued for this thread without waiting, so a queued show request
// reaches recordingProc before lastMessage is checked.
void pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

TEST(StartupInstance, SecondInstanceAsksTheFirstToShow) {
    // A name unique to this process keeps the test clear of a running program's mutex and of
    // parallel test runs.
    const std::wstring mutexName = L"Local\\QuorvaneTest-" + std::to_wstring(::GetCurrentProcessId());
    const wchar_t* cls = L"QuorvaneTestInstanceWnd";
    HWND w = makeWindow(cls);
    ASSERT_NE(w, nullptr);

    // The first call creates the mutex and keeps it open, so every later call in this process
    // finds it already existing.
    EXPECT_FALSE(anotherInstanceRunning(mutexName, cls)) << "the first one owns the name";
    lastMessage = 0;
    EXPECT_TRUE(anotherInstanceRunning(mutexName, cls));
    pump();
    EXPECT_EQ(lastMessage, msgShow);

    // No window yet in the first instance: the second just exits.
    ::DestroyWindow(w);
    lastMessage = 0;
    EXPECT_TRUE(anotherInstanceRunning(mutexName, cls));
    pump();
    // The call still reports another instance, but with no window of that class nothing is
    // delivered.
    EXPECT_EQ(lastMessage, 0u);
}

TEST(StartupInstance, MutexThatRefusesAccessMeansAnotherInstance) {
    // As an elevated copy's mutex looks to a normal start: it exists, and
    // opening it is denied.
    const std::wstring mutexName = L"Local\\QuorvaneTestDenied-" + std::to_wstring(::GetCurrentProcessId());
    SECURITY_DESCRIPTOR sd{};
    ASSERT_TRUE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ACL emptyAcl{};
    ASSERT_TRUE(::InitializeAcl(&emptyAcl, sizeof(emptyAcl), ACL_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&sd, TRUE, &emptyAcl, FALSE));  // grants nothing to anyone
    SECURITY_ATTRIBUTES sa{sizeof(sa), &sd, FALSE};
    // The name is created with the empty DACL and then opened once more. If this system still
    // grants access, the situation under test cannot be built and the test is skipped.
    HANDLE first = ::CreateMutexW(&sa, FALSE, mutexName.c_str());
    ASSERT_NE(first, nullptr);
    HANDLE again = ::CreateMutexW(nullptr, FALSE, mutexName.c_str());
    const DWORD err = ::GetLastError();
    if (again != nullptr) ::CloseHandle(again);
    if (again != nullptr || err != ERROR_ACCESS_DENIED) {
        ::CloseHandle(first);
        GTEST_SKIP() << "this system grants access to a mutex with an empty DACL";
    }

    const wchar_t* cls = L"QuorvaneTestInstanceWnd";
    HWND w = makeWindow(cls);
    ASSERT_NE(w, nullptr);
    lastMessage = 0;
    EXPECT_TRUE(anotherInstanceRunning(mutexName, cls));
    pump();
    EXPECT_EQ(lastMessage, msgShow);
    ::DestroyWindow(w);
    ::CloseHandle(first);
}

// The real program, started beside this test.
fs::path programPath() {
    wchar_t buf[MAX_PATH];
    // The test executable's full path; n is its length in characters.
    DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return fs::path(std::wstring(buf, n)).parent_path() / "quorvane.exe";
}

// Starts the program with AppData pointed at `appData`; the process handle, or 0.
HANDLE startProgram(const std::wstring& args, const fs::path& appData) {
    // The program path is quoted so spaces in the folder survive; cmd must be writable because
    // CreateProcessW may change the buffer.
    std::wstring cmd = L"\"" + programPath().wstring() + L"\" " + args;
    wchar_t saved[32768];
    // The child inherits this process's environment, so AppData is changed only around
    // CreateProcessW and then restored; when it was unset (had is 0) it is deleted again.
    DWORD had = ::GetEnvironmentVariableW(L"AppData", saved, 32768);
    ::SetEnvironmentVariableW(L"AppData", appData.wstring().c_str());
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    BOOL ok = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    ::SetEnvironmentVariableW(L"AppData", had ? saved : nullptr);
    if (!ok) return nullptr;
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Waits for the process to end; its exit code, or -1 when it did not end in time.
int waitProgram(HANDLE process, DWORD ms) {
    // Stays at 0xFFFFFFFF, returned as -1, on a timeout or when the exit code cannot be read.
    DWORD code = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(process, ms) == WAIT_OBJECT_0) ::GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

int runProgram(const std::wstring& args, const fs::path& appData) {
    HANDLE p = startProgram(args, appData);
    if (p == nullptr) return -1;
    // Each run may take up to 60 seconds.
    const int code = waitProgram(p, 60000);
    ::CloseHandle(p);
    return code;
}

TEST(StartupProgram, SecondStartShowsTheFirstAndExitsZero) {
    if (!fs::exists(programPath())) GTEST_SKIP() << "quorvane.exe not built";
    TempFolder appData;
    // This process plays the running instance: it holds the name and the window class.
    HANDLE m = ::CreateMutexW(nullptr, FALSE, L"Local\\QuorvaneClient");
    ASSERT_NE(m, nullptr);
    HWND w = makeWindow(L"QuorvaneClientWnd");
    ASSERT_NE(w, nullptr);
    lastMessage = 0;
    EXPECT_EQ(runProgram(L"-tray", appData.path), 0);
    pump();
    EXPECT_EQ(lastMessage, msgShow);
    // It set up the shared log but never got as far as its start line.
    const std::string log = readAll(appData.path / "Quorvane" / "quorvane.log");
    EXPECT_EQ(log.find("mulai"), std::string::npos);
    ::DestroyWindow(w);
    // The class name belongs to the real window: leave it free for other tests.
    ::UnregisterClassW(L"QuorvaneClientWnd", ::GetModuleHandleW(nullptr));
    ::CloseHandle(m);
}

// -h exits 0, while an unknown option and -server without a value exit 2, and none of them creates
// the settings folder.
TEST(StartupProgram, HelpExitsZeroAndBadOptionsTwo) {
    if (!fs::exists(programPath())) GTEST_SKIP() << "quorvane.exe not built";
    TempFolder appData;
    EXPECT_EQ(runProgram(L"-h", appData.path), 0);
    EXPECT_EQ(runProgram(L"-bogus", appData.path), 2);
    EXPECT_EQ(runProgram(L"-server", appData.path), 2);
    EXPECT_FALSE(fs::exists(appData.path / "Quorvane")) << "nothing set up before the options are read";
}

TEST(StartupProgram, StartsForTheTrayAndStopsWhenTheWindowGoes) {
    if (!fs::exists(programPath())) GTEST_SKIP() << "quorvane.exe not built";
    // A real instance would own the name and make the child exit at once.
    if (::OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\QuorvaneClient") != nullptr) GTEST_SKIP() << "another instance runs";
    TempFolder appData;
    // The server address is invalid on purpose: the program logs the rejection and still opens its
    // window.
    HANDLE p = startProgram(L"-tray -server=mac:99999", appData.path);
    ASSERT_NE(p, nullptr);
    HWND w = nullptr;
    // Polls up to 300 times at 100 ms each, about 30 seconds, for the window, and stops early if
    // the process ends.
    for (int i = 0; i < 300 && w == nullptr; ++i) {
        if (::WaitForSingleObject(p, 100) == WAIT_OBJECT_0) break;
        w = ::FindWindowW(L"QuorvaneClientWnd", nullptr);
    }
    ASSERT_NE(w, nullptr) << "the window appeared";
    EXPECT_FALSE(::IsWindowVisible(w)) << "started for the tray";
    // The exit entry ends in WM_DESTROY; deliver that step directly.
    ::PostMessageW(w, WM_DESTROY, 0, 0);
    const int code = waitProgram(p, 20000);
    // A process still running after 20 seconds is ended with code 9 so it cannot outlive the test;
    // code stays -1 and the check below fails.
    if (code == -1) ::TerminateProcess(p, 9);
    ::CloseHandle(p);
    EXPECT_EQ(code, 0);

    const fs::path folder = appData.path / "Quorvane";
    EXPECT_TRUE(fs::exists(folder / "config.json"));
    EXPECT_EQ(readAll(folder / "visualstyles.manifest"), visualStylesManifest());
    const std::string log = readAll(folder / "quorvane.log");
    EXPECT_NE(log.find(" Quorvane Windows 1.1.0 mulai (windows/amd64)\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" --server: alamat \"mac:99999\" tidak valid\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("UI: "), std::string::npos) << log;
    const std::string last = " Quorvane berhenti\n";
    ASSERT_GE(log.size(), last.size());
    // The stop line must be the last thing written to the log.
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

}  // namespace
}  // namespace app
