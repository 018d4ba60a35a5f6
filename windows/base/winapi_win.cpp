/*
 * Bridges Win32 wide strings and UTF-8 through the conversions of text.h, and turns error codes
 * into the system's message text.
 */
#include "base/winapi.h"

#include <windows.h>

#include <algorithm>

#include "base/text.h"

namespace base {

// wchar_t is the 16-bit UTF-16 unit on Windows, so the conversions of text.h serve.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring Wide(std::string_view s) {
    const std::u16string u = Utf8ToUtf16(s);
    return std::wstring(u.begin(), u.end());
}

std::string Narrow(std::wstring_view s) {
    // find returns npos when there is no NUL, and min turns that into the full length.
    s = s.substr(0, std::min(s.find(L'\0'), s.size()));
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::string SystemMessage(unsigned long code) {
    wchar_t* buf = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, the buffer argument receives a pointer to memory the
    // system allocates, hence the cast of &buf and the LocalFree below. n counts characters
    // without the terminating NUL.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string msg;
    if (n != 0 && buf != nullptr) msg = Narrow(std::wstring_view(buf, n));
    if (buf != nullptr) ::LocalFree(buf);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.')) {
        msg.pop_back();
    }
    if (msg.empty()) msg = "kode galat " + std::to_string(code);
    return msg;
}

}  // namespace base
