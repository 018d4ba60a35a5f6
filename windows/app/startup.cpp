#include "app/startup.h"

#include <windows.h>
#include <aclapi.h>
#include <commctrl.h>
#include <shellscalingapi.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "app/handle.h"
#include "app/win32.h"
#include "base/file.h"
#include "base/log.h"
#include "base/winapi.h"

namespace app {
namespace {

// A standard error stream whose status can be queried: a console, a pipe or a
// file, but not the missing handle of a program started from the desktop.
bool stderrUsable() {
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    ::SetLastError(NO_ERROR);
    return ::GetFileType(h) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The log file the process logger writes to; replaced only by setupLog.
std::mutex logFileMu;
std::unique_ptr<std::FILE, FileCloser> logFile;

std::FILE* openForAppend(const std::string& path) {
    // A missing log is created owner-only first; appending keeps that protection.
    if (auto size = base::FileSize(path); !size && size.error().Is(base::kNotExist)) {
        if (!base::WriteFileOwnerOnly(path, "")) return nullptr;
    }
    HANDLE h = ::CreateFileW(base::Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = ::_fdopen(fd, "ab");
    if (f == nullptr) {
        ::_close(fd);
        return nullptr;
    }
    return f;
}

}  // namespace

void setupLog(const std::string& folder) {
    (void)base::MakeDirsOwnerOnly(folder);
    const std::string path = base::JoinPath(folder, "quorvane.log");
    if (auto size = base::FileSize(path); size && *size > kLogRotateAbove) {
        (void)base::RenameReplace(path, path + ".old");
    }
    std::FILE* f = openForAppend(path);
    if (f == nullptr) return;
    std::lock_guard lock(logFileMu);
    base::ProcessLogger().SetOutputs(f, stderrUsable());
    logFile.reset(f);  // the logger no longer uses the previous file
}

void closeLog() {
    std::lock_guard lock(logFileMu);
    base::ProcessLogger().SetOutputs(nullptr, true);
    logFile.reset();
}

bool anotherInstanceRunning(std::wstring_view mutexName, std::wstring_view windowClass) {
    // The handle stays open for the life of the process: it is what marks this
    // instance as the running one.
    static std::vector<OwnedHandle> held;
    std::wstring name(mutexName);
    HANDLE m = ::CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD err = ::GetLastError();
    if (m != nullptr) held.emplace_back(m);
    // Access denied: the mutex exists but belongs to a copy at another
    // privilege level (an elevated one seen from a normal start). It runs all
    // the same.
    const bool running = m != nullptr ? err == ERROR_ALREADY_EXISTS : err == ERROR_ACCESS_DENIED;
    if (!running) return false;
    std::wstring cls(windowClass);
    if (HWND w = ::FindWindowW(cls.c_str(), nullptr)) {
        // This start is what the user just did, so it may hand the foreground
        // on: the running copy's window can then come to the front.
        DWORD pid = 0;
        if (::GetWindowThreadProcessId(w, &pid) != 0 && pid != 0) ::AllowSetForegroundWindow(pid);
        ::PostMessageW(w, msgShow, 0, 0);
    }
    return true;
}

void setDPIAware() {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (user32 != nullptr) {
        using ContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
        if (auto fn = procAddress<ContextFn>(user32, "SetProcessDpiAwarenessContext")) {
            if (fn(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != 0) return;
        }
    }
    // shcore stays loaded for the life of the process.
    if (HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        using AwarenessFn = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
        if (auto fn = procAddress<AwarenessFn>(shcore, "SetProcessDpiAwareness")) {
            if (fn(PROCESS_PER_MONITOR_DPI_AWARE) == S_OK) return;
        }
    }
    if (user32 != nullptr) {
        using AwareFn = BOOL(WINAPI*)();
        if (auto fn = procAddress<AwareFn>(user32, "SetProcessDPIAware")) fn();
    }
}

std::string_view visualStylesManifest() {
    static constexpr std::string_view text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
        "  <dependency><dependentAssembly>\n"
        "    <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\n"
        "      processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"
        "  </dependentAssembly></dependency>\n"
        "</assembly>\n";
    static_assert(text.size() == 387);
    return text;
}

namespace {

// A protected access list: everything for the current user, reading for everyone.
class ReadableByAll {
public:
    base::Result<void> init() {
        HANDLE raw = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return base::Fail(lastError("token: "));
        OwnedHandle token(raw);
        DWORD need = 0;
        ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &need);
        user_.resize(need);
        if (need == 0 || !::GetTokenInformation(token.get(), TokenUser, user_.data(), need, &need)) {
            return base::Fail(lastError("token: "));
        }
        PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        DWORD worldSize = SECURITY_MAX_SID_SIZE;
        world_.resize(worldSize);
        if (!::CreateWellKnownSid(WinWorldSid, nullptr, world_.data(), &worldSize)) {
            return base::Fail(lastError("sid: "));
        }
        const DWORD size = sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(user) + worldSize;
        acl_.resize(size);
        if (!::InitializeAcl(acl(), size, ACL_REVISION) ||
            !::AddAccessAllowedAce(acl(), ACL_REVISION, FILE_ALL_ACCESS, user) ||
            !::AddAccessAllowedAce(acl(), ACL_REVISION, FILE_GENERIC_READ, world_.data())) {
            return base::Fail(lastError("acl: "));
        }
        if (!::InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&sd_, TRUE, acl(), FALSE) ||
            !::SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            return base::Fail(lastError("acl: "));
        }
        sa_.nLength = sizeof sa_;
        sa_.lpSecurityDescriptor = &sd_;
        return {};
    }
    PACL acl() { return reinterpret_cast<PACL>(acl_.data()); }
    SECURITY_ATTRIBUTES* attributes() { return &sa_; }

private:
    std::vector<unsigned char> user_, world_, acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES sa_{};
};

}  // namespace

base::Result<bool> ensureManifest(const std::string& path) {
    const std::string_view want = visualStylesManifest();
    if (auto have = base::ReadWholeFile(path); have && *have == want) return false;
    // Readable by others, unlike the rest of the folder: the activation context
    // may be read on the system's behalf.
    ReadableByAll access;
    if (auto r = access.init(); !r) return base::Fail(r.error());
    OwnedFile f(::CreateFileW(base::Wide(path).c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, access.attributes(),
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return base::Fail(lastError("open " + path + ": "));
    // CREATE_ALWAYS keeps the access list of a file that already existed; set ours.
    if (DWORD rc = ::SetSecurityInfo(f.get(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, access.acl(), nullptr);
        rc != ERROR_SUCCESS) {
        ::SetLastError(rc);
        return base::Fail(lastError("acl " + path + ": "));
    }
    DWORD written = 0;
    if (!::WriteFile(f.get(), want.data(), static_cast<DWORD>(want.size()), &written, nullptr) ||
        written != want.size()) {
        return base::Fail(lastError("write " + path + ": "));
    }
    return true;
}

void enableVisualStyles(const std::string& folder) {
    auto logf = base::ProcessLogf();
    const std::string path = base::JoinPath(folder, "visualstyles.manifest");
    if (auto r = ensureManifest(path); !r) {
        logf("manifest visual styles: %v", r.error());
        return;
    }
    const std::wstring wpath = base::Wide(path);
    ACTCTXW ctx{};
    ctx.cbSize = sizeof(ctx);  // 56 in a 64-bit process
    ctx.lpSource = wpath.c_str();
    // Never deactivated or released: the controls use it for the life of the process.
    HANDLE h = ::CreateActCtxW(&ctx);
    if (h == INVALID_HANDLE_VALUE) {
        logf("CreateActCtx: %v", base::SystemMessage(::GetLastError()));
        return;
    }
    ULONG_PTR cookie = 0;
    if (!::ActivateActCtx(h, &cookie)) {
        logf("ActivateActCtx: %v", base::SystemMessage(::GetLastError()));
        return;
    }
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof(icc);
    icc.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES;
    ::InitCommonControlsEx(&icc);
}

}  // namespace app
