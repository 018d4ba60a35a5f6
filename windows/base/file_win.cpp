// File operations over Win32 wide-character calls. Files and folders made here
// carry a protected DACL with a single entry: full access for the current user.
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/file.h"
#include "base/winapi.h"

namespace base {
namespace {

// Both file-not-found and path-not-found map to kNotExist, so a missing parent folder also counts
// as missing. Code() keeps the Win32 code.
Error sysError(const char* op, const std::string& path, DWORD code) {
    std::string msg = std::string(op) + " " + path + ": " + SystemMessage(code);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Error(kNotExist, msg, code);
    return Error(kSystem, msg, code);
}

// Owns a Win32 handle, treating both INVALID_HANDLE_VALUE and null as empty.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    // Marks the handle invalid so the destructor does not close it again, and returns whether
    // CloseHandle succeeded.
    bool Close() {
        bool ok = CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

// A protected DACL granting full access to the current user only, with the
// security descriptor that carries it.
class OwnerOnlySecurity {
public:
    // Reads the current user's SID from the process token, then builds a one-entry ACL and a
    // descriptor that points to it.
    Result<void> Init(bool inheritable) {
        HANDLE raw = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return Fail(sysError("token", "", GetLastError()));
        Handle token(raw);
        DWORD need = 0;
        // This first call only learns the needed size in `need`; its failure is expected.
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &need);
        user_.resize(need);
        if (need == 0 || !GetTokenInformation(token.get(), TokenUser, user_.data(), need, &need))
            return Fail(sysError("token", "", GetLastError()));
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        // The ACL is sized for a header and one allow entry for this SID.
        DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        acl_.resize(aclSize);
        PACL acl = reinterpret_cast<PACL>(acl_.data());
        // Folders pass true, so files and subfolders made inside inherit the same single entry.
        DWORD inherit = inheritable ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
        if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid))
            return Fail(sysError("acl", "", GetLastError()));
        // The protected flag stops entries of the parent folder from being inherited.
        if (!InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return Fail(sysError("acl", "", GetLastError()));
        // sa_ points to sd_, which points into acl_, so the object must stay where it is and
        // outlive every use of Attributes() and Acl().
        sa_.nLength = sizeof sa_;
        sa_.lpSecurityDescriptor = &sd_;
        sa_.bInheritHandle = FALSE;
        return {};
    }
    SECURITY_ATTRIBUTES* Attributes() { return &sa_; }
    PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }

private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES sa_{};
};

// Also false when the path is missing or unreadable.
bool isDir(const std::wstring& w) {
    DWORD a = GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
    // These share flags let other processes read, write or delete the file while it is being read.
    Handle h(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return Fail(sysError("open", path, GetLastError()));
    std::string out;
    LARGE_INTEGER size{};
    // Space is reserved only for a known size under 1 GiB. The loop still reads until ReadFile
    // returns 0, so a file that grows is read in full.
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0 && size.QuadPart < (1LL << 30))
        out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return Fail(sysError("read", path, GetLastError()));
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

Result<void> WriteFileOwnerOnly(const std::string& path, std::string_view data) {
    OwnerOnlySecurity sec;
    if (auto r = sec.Init(false); !r) return r;
    // Share mode 0 keeps others out while writing. WRITE_DAC is what allows the SetSecurityInfo
    // call below on this handle.
    Handle h(CreateFileW(Wide(path).c_str(), GENERIC_WRITE | WRITE_DAC, 0, sec.Attributes(), CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return Fail(sysError("open", path, GetLastError()));
    // CREATE_ALWAYS keeps the security of a file that already existed; set ours.
    DWORD rc = SetSecurityInfo(h.get(), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               sec.Acl(), nullptr);
    if (rc != ERROR_SUCCESS) return Fail(sysError("acl", path, rc));
    std::size_t done = 0;
    while (done < data.size()) {
        // Writes go in chunks of at most 1 MiB, so each count fits a DWORD.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
        DWORD n = 0;
        if (!WriteFile(h.get(), data.data() + done, chunk, &n, nullptr))
            return Fail(sysError("write", path, GetLastError()));
        done += n;
    }
    // The data reaches the disk before success is reported.
    if (!FlushFileBuffers(h.get())) return Fail(sysError("sync", path, GetLastError()));
    // Closes explicitly to report its error, which the destructor would drop.
    if (!h.Close()) return Fail(sysError("close", path, GetLastError()));
    return {};
}

Result<void> MakeDirsOwnerOnly(const std::string& path) {
    if (path.empty()) return {};
    std::wstring w = Wide(path);
    if (isDir(w)) return {};
    std::string parent = DirName(path);
    // Stop at a drive ("C:") or a root; those exist or cannot be made.
    bool root = parent.empty() || parent == path || (parent.size() == 2 && parent[1] == ':') ||
                parent == "\\" || parent == "/";
    if (!root) {
        if (auto r = MakeDirsOwnerOnly(parent); !r) return r;
    }
    OwnerOnlySecurity sec;
    if (auto r = sec.Init(true); !r) return r;
    // The folder gets the inheritable DACL from Init(true).
    if (!CreateDirectoryW(w.c_str(), sec.Attributes())) {
        DWORD err = GetLastError();
        // Another process may have made it meanwhile, which is fine as long as it is a folder.
        if (err == ERROR_ALREADY_EXISTS && isDir(w)) return {};
        return Fail(sysError("mkdir", path, err));
    }
    return {};
}

Result<void> RenameReplace(const std::string& from, const std::string& to) {
    // MOVEFILE_WRITE_THROUGH returns only once the move has been flushed to disk.
    if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Fail(sysError("rename", from, GetLastError()));
    return {};
}

Result<std::uint64_t> FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d))
        return Fail(sysError("stat", path, GetLastError()));
    // Joins the high and low 32-bit halves into one 64-bit size.
    return (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

Result<void> RemoveFile(const std::string& path) {
    if (!DeleteFileW(Wide(path).c_str())) return Fail(sysError("remove", path, GetLastError()));
    return {};
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '\\' || dir.back() == '/') return dir + name;
    return dir + "\\" + name;
}

std::string HostName() {
    // Tries the DNS host name first and falls back to the NetBIOS computer name, whose maximum
    // length fits the same buffer. On success n holds the length without the terminator.
    wchar_t buf[256] = {};
    DWORD n = 256;
    if (GetComputerNameExW(ComputerNameDnsHostname, buf, &n) && n > 0)
        return Narrow(std::wstring_view(buf, n));
    n = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(buf, &n) && n > 0)
        return Narrow(std::wstring_view(buf, n));
    return "";
}

std::string GetEnv(const char* name) {
    std::wstring wname = Wide(name);
    // With no buffer, the call returns the size needed including the terminator, or 0 when the
    // variable is unset.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return "";
    std::wstring buf(n, L'\0');
    DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    // The second call returns the length without the terminator. A result of at least n means the
    // value grew between the two calls, and the function gives "".
    if (got == 0 || got >= n) return "";
    buf.resize(got);
    return Narrow(buf);
}

}  // namespace base
