/*
 * Converts UTF-8 text to and from the UTF-16 that Win32 calls take, and wraps control text,
 * message boxes, check box state and last-error reporting. Every outgoing string passes through
 * wstr, which strips NULs so the NUL-terminated form handed to Win32 is never cut short.
 */
#include "app/win32.h"

#include <algorithm>
#include <vector>

#include "base/winapi.h"

namespace app {

std::wstring wstr(std::string_view text) {
    std::wstring w = base::Wide(text);
    // An embedded NUL would end the c_str() form early and silently cut off the text after it.
    std::erase(w, L'\0');
    return w;
}

void copyW(std::span<wchar_t> field, std::string_view text) {
    // An empty field has no room even for the terminator, so nothing is written.
    if (field.empty()) return;
    const std::wstring w = wstr(text);
    // One unit is kept for the terminator: 200 units into a 128-unit field copies 127 and writes
    // field[127] = 0.
    const std::size_t n = std::min(w.size(), field.size() - 1);
    std::copy_n(w.data(), n, field.data());
    field[n] = 0;
}

void setText(HWND control, std::string_view text) { SetWindowTextW(control, wstr(text).c_str()); }

std::string getText(HWND control) {
    const int n = GetWindowTextLengthW(control);
    // A length of zero or less returns an empty string without reading.
    if (n <= 0) return {};
    std::vector<wchar_t> buf(std::size_t(n) + 1, 0);
    const int got = GetWindowTextW(control, buf.data(), n + 1);
    // The clamp keeps a failed (0) or short read inside the buffer, so only the units actually
    // copied are converted.
    return base::Narrow(std::wstring_view(buf.data(), std::size_t(std::clamp(got, 0, n))));
}

int messageBox(HWND owner, std::string_view text, std::string_view caption, UINT flags) {
    return MessageBoxW(owner, wstr(text).c_str(), wstr(caption).c_str(), flags);
}

void setCheck(HWND control, bool on) {
    SendMessageW(control, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool checked(HWND control) { return SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED; }

base::Error lastError(std::string_view prefix) {
    // The code is read first, before any other call can replace it.
    const DWORD code = GetLastError();
    return base::Error(base::kSystem, std::string(prefix) + base::SystemMessage(code), std::int64_t(code));
}

}  // namespace app
