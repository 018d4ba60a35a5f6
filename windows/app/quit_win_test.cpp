// "-quit" and the end of a Windows session, against the real program started
// beside this test and against a stand-in window in this process.
#include "app/quit.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/ui.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct tempAppData {
    tempAppData() {
        static int n = 0;
        path = fs::temp_directory_path() /
               ("quorvane-quit-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++n));
        fs::create_directories(path);
    }
    ~tempAppData() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

fs::path programPath() {
    wchar_t buf[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return fs::path(std::wstring(buf, n)).parent_path() / "quorvane.exe";
}

// The program with AppData at `appData`; owns the process handle.
class program {
public:
    program(const std::wstring& args, const fs::path& appData) {
        std::wstring cmd = L"\"" + programPath().wstring() + L"\" " + args;
        wchar_t saved[32768];
        const DWORD had = ::GetEnvironmentVariableW(L"AppData", saved, 32768);
        ::SetEnvironmentVariableW(L"AppData", appData.wstring().c_str());
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            ::CloseHandle(pi.hThread);
            process.reset(pi.hProcess);
        }
        ::SetEnvironmentVariableW(L"AppData", had ? saved : nullptr);
    }
    ~program() {
        if (process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(process.get(), 9);
    }
    // The exit code, or -1 when it did not end within `ms`.
    int wait(DWORD ms) const {
        DWORD code = static_cast<DWORD>(-1);
        if (::WaitForSingleObject(process.get(), ms) == WAIT_OBJECT_0) ::GetExitCodeProcess(process.get(), &code);
        return static_cast<int>(code);
    }
    // Its main window once it has one, or 0.
    HWND window() const {
        for (int i = 0; i < 300; ++i) {
            if (HWND w = ::FindWindowW(kWindowClass, nullptr)) return w;
            if (::WaitForSingleObject(process.get(), 100) == WAIT_OBJECT_0) return nullptr;
        }
        return nullptr;
    }
    OwnedHandle process;
};

bool anotherCopyRuns() { return OwnedHandle(::OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutex.data())).get() != nullptr; }

#define SKIP_UNLESS_PROGRAM_ALONE()                                                           \
    if (!fs::exists(programPath())) GTEST_SKIP() << "quorvane.exe not built";                 \
    if (anotherCopyRuns()) GTEST_SKIP() << "another instance runs"

TEST(QuitProgram, WithNoCopyRunningExitsZeroAtOnce) {
    SKIP_UNLESS_PROGRAM_ALONE();
    tempAppData appData;
    EXPECT_EQ(program(L"-quit", appData.path).wait(60000), 0);
    EXPECT_FALSE(fs::exists(appData.path / "Quorvane")) << "-quit sets nothing up";
}

TEST(QuitProgram, EndsTheRunningCopyTheOrderlyWay) {
    SKIP_UNLESS_PROGRAM_ALONE();
    tempAppData appData;
    program running(L"-tray", appData.path);
    ASSERT_NE(running.window(), nullptr);
    EXPECT_EQ(program(L"-quit", appData.path).wait(60000), 0);
    // Gone by the time -quit reported it: no waiting here.
    EXPECT_EQ(running.wait(0), 0);
    EXPECT_TRUE(readAll(appData.path / "Quorvane" / "quorvane.log").ends_with(" Quorvane berhenti\n"));
}

TEST(QuitProgram, EndOfSessionStopsBeforeTheMessageReturns) {
    SKIP_UNLESS_PROGRAM_ALONE();
    struct Case {
        const char* name;
        LPARAM reason;
    };
    for (Case c : {Case{"log-off", ENDSESSION_LOGOFF}, Case{"Restart Manager close", ENDSESSION_CLOSEAPP},
                   Case{"shutdown", 0}}) {
        SCOPED_TRACE(c.name);
        tempAppData appData;
        program running(L"-tray", appData.path);
        HWND w = running.window();
        ASSERT_NE(w, nullptr);
        DWORD_PTR answer = 0;
        ASSERT_NE(::SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, c.reason, SMTO_BLOCK, 10000, &answer), 0);
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
        // A session that is not ending after all changes nothing.
        ASSERT_NE(::SendMessageTimeoutW(w, WM_ENDSESSION, FALSE, c.reason, SMTO_BLOCK, 10000, &answer), 0);
        EXPECT_EQ(running.wait(500), -1) << "still running";
        // The window is gone when this returns, so the call's own result says little.
        ::SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, c.reason, SMTO_BLOCK, 10000, &answer);
        // Windows may end the process now: the stop has already happened.
        EXPECT_TRUE(readAll(appData.path / "Quorvane" / "quorvane.log").ends_with(" Quorvane berhenti\n"));
        EXPECT_EQ(running.wait(20000), 0);
    }
}

// ---- against a stand-in copy in this process ----

UINT received = 0;
LRESULT CALLBACK ignoringProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == msgQuit) received = msg;
    return ::DefWindowProcW(w, msg, wp, lp);
}

TEST(QuitInstance, ReportsACopyThatDoesNotGoInTime) {
    const std::wstring mutexName = L"Local\\QuorvaneQuitTest-" + std::to_wstring(::GetCurrentProcessId());
    const wchar_t* cls = L"QuorvaneQuitTestWnd";
    EXPECT_TRUE(quitRunningInstance(mutexName, cls, 2000ms)) << "none running";

    OwnedHandle m(::CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    ASSERT_TRUE(m);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = ignoringProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    ASSERT_NE(::RegisterClassExW(&wc), 0);
    HWND w = ::CreateWindowExW(0, cls, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(w, nullptr);

    // This process is the copy and does not end: asked, then reported.
    EXPECT_FALSE(quitRunningInstance(mutexName, cls, 300ms));
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    EXPECT_EQ(received, static_cast<UINT>(msgQuit));

    // The name held but no window yet (a copy still starting): waits, then reports.
    ::DestroyWindow(w);
    ::UnregisterClassW(cls, wc.hInstance);
    EXPECT_FALSE(quitRunningInstance(mutexName, cls, 300ms));
    m.reset();
    EXPECT_TRUE(quitRunningInstance(mutexName, cls, 300ms));
}

}  // namespace
}  // namespace app
