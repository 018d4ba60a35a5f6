#include "app/win32.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace app {

std::wstring wstr(std::string_view text) {
    const std::u16string u = base::Utf8ToUtf16(text);
    std::wstring w;
    w.reserve(u.size());
    for (char16_t c : u) {
        if (c != 0) w.push_back(wchar_t(c));
    }
    return w;
}

void copyW(std::span<wchar_t> field, std::string_view text) {
    if (field.empty()) return;
    const std::wstring w = wstr(text);
    const std::size_t n = std::min(w.size(), field.size() - 1);
    std::copy_n(w.data(), n, field.data());
    field[n] = 0;
}

std::string utf8(std::wstring_view text) {
    const std::size_t end = std::min(text.find(L'\0'), text.size());
    std::u16string u(end, u'\0');
    for (std::size_t i = 0; i < end; ++i) u[i] = char16_t(text[i]);
    return base::Utf16ToUtf8(u);
}

void setText(HWND control, std::string_view text) { SetWindowTextW(control, wstr(text).c_str()); }

std::string getText(HWND control) {
    const int n = GetWindowTextLengthW(control);
    if (n <= 0) return {};
    std::vector<wchar_t> buf(std::size_t(n) + 1, 0);
    const int got = GetWindowTextW(control, buf.data(), n + 1);
    return utf8(std::wstring_view(buf.data(), std::size_t(std::clamp(got, 0, n))));
}

int messageBox(HWND owner, std::string_view text, std::string_view caption, UINT flags) {
    return MessageBoxW(owner, wstr(text).c_str(), wstr(caption).c_str(), flags);
}

void setCheck(HWND control, bool on) {
    SendMessageW(control, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool checked(HWND control) { return SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::string systemMessage(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring_view msg;
    if (n != 0 && buf != nullptr) msg = std::wstring_view(buf, n);
    while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r' || msg.back() == L' ')) {
        msg.remove_suffix(1);
    }
    std::string out = msg.empty() ? "kode galat " + std::to_string(code) : utf8(msg);
    if (buf != nullptr) LocalFree(buf);
    return out;
}

base::Error lastError(std::string_view prefix) {
    const DWORD code = GetLastError();
    return base::Error(base::kSystem, std::string(prefix) + systemMessage(code), std::int64_t(code));
}

}  // namespace app
