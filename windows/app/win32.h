// Small conveniences around Win32 text and controls: UTF-8 in the program,
// NUL-terminated UTF-16 at every call, NUL characters dropped on the way.
// The conversions themselves live in base/winapi.h (base::Wide, base::Narrow).
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace app {

// The text as UTF-16 without NUL characters; .c_str() gives the NUL-terminated
// form for a call.
std::wstring wstr(std::string_view text);

// Writes the text (NULs dropped) into a fixed field of UTF-16 units, always
// NUL-terminated; cut to field size - 1 units when it does not fit.
void copyW(std::span<wchar_t> field, std::string_view text);
template <std::size_t N>
void copyW(wchar_t (&field)[N], std::string_view text) {
    copyW(std::span<wchar_t>(field, N), text);
}

void setText(HWND control, std::string_view text);
std::string getText(HWND control);
int messageBox(HWND owner, std::string_view text, std::string_view caption, UINT flags);
void setCheck(HWND control, bool on);
bool checked(HWND control);

// prefix + base::SystemMessage of GetLastError(), as an error of kind base::kSystem
// carrying the code: lastError("GlobalLock: ").
base::Error lastError(std::string_view prefix);

}  // namespace app
