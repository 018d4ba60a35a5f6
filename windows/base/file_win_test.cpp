// Windows only: the owner-only DACL and the wide-character environment.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/file.h"
#include "base/text.h"

namespace base {
namespace {

std::wstring Wide(const std::string& s) {
    std::u16string u = Utf8ToUtf16(s);
    return std::wstring(u.begin(), u.end());
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::vector<unsigned char> CurrentUser() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD need = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    std::vector<unsigned char> buf(need);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buf.data(), need, &need));
    CloseHandle(token);
    return buf;
}

// Whether only the current user may reach `path`: a protected DACL with one
// allowing entry for the user. Wine does not keep a DACL as set; it derives one
// from the Unix mode and always shows SYSTEM, so there the test is that nobody
// but the user and SYSTEM is allowed.
bool OwnerOnly(const std::string& path, std::string& shown) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD rc = GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS || !dacl) return false;
    wchar_t* sddl = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl,
                                                             nullptr)) {
        shown = Utf16ToUtf8(reinterpret_cast<const char16_t*>(sddl));
        LocalFree(sddl);
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    auto user = CurrentUser();
    PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    unsigned char systemSid[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof systemSid;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize);
    const bool wine = UnderWine();
    bool ok = wine || ((control & SE_DACL_PROTECTED) && dacl->AceCount == 1);
    bool sawUser = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* h = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&h))) return false;
        if (h->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = reinterpret_cast<PSID>(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(h)->SidStart);
        if (EqualSid(sid, userSid)) sawUser = true;
        else if (!(wine && EqualSid(sid, systemSid))) ok = false;
    }
    LocalFree(sd);
    return ok && sawUser;
}

TEST(FileWin, OwnerOnlyFolderAndFile) {
    std::random_device rd;
    auto root = std::filesystem::temp_directory_path() / ("quorvane-acl-" + std::to_string(rd()));
    std::string dir = (root / "Quorvane").string();
    std::string file = dir + "\\config.json";
    std::string shown;
    ASSERT_TRUE(MakeDirsOwnerOnly(dir));
    EXPECT_TRUE(OwnerOnly(dir, shown)) << dir << " " << shown;
    ASSERT_TRUE(WriteFileOwnerOnly(file, "{}"));
    EXPECT_TRUE(OwnerOnly(file, shown)) << file << " " << shown;
    ASSERT_TRUE(WriteFileOwnerOnly(file, "{}"));  // rewriting keeps it private
    EXPECT_TRUE(OwnerOnly(file, shown)) << file << " " << shown;
    // The check tells a file made the ordinary way apart.
    std::string plain = (root / "plain.txt").string();
    { std::ofstream(plain) << "x"; }
    EXPECT_FALSE(OwnerOnly(plain, shown)) << plain << " " << shown;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

TEST(FileWin, EnvironmentIsReadAsUtf8) {
    const std::string value = "C:\\Users\\Bu D\xC3\xA9wi\\AppData";  // "Bu Déwi"
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUORVANE_TEST_ENV", Wide(value).c_str()));
    EXPECT_EQ(GetEnv("QUORVANE_TEST_ENV"), value);
    SetEnvironmentVariableW(L"QUORVANE_TEST_ENV", nullptr);
    EXPECT_EQ(GetEnv("QUORVANE_TEST_ENV"), "");
}

}  // namespace
}  // namespace base
