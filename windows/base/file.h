// Whole-file operations on UTF-8 paths (file_posix.cpp, file_win.cpp). Files and
// folders made here are private to the current user: mode 0600 / 0700 natively,
// a protected DACL granting only the current user on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

inline constexpr ErrorKind kNotExist{"file does not exist"};

// The whole file; a missing file fails with kNotExist.
Result<std::string> ReadWholeFile(const std::string& path);
// Creates or truncates the file, owner-only, and writes `data`.
Result<void> WriteFileOwnerOnly(const std::string& path, std::string_view data);
// Creates the folder and every missing parent, owner-only; existing ones stay as they are.
Result<void> MakeDirsOwnerOnly(const std::string& path);
// Moves `from` over `to`, replacing it.
Result<void> RenameReplace(const std::string& from, const std::string& to);
// Size in bytes; a missing file fails with kNotExist.
Result<std::uint64_t> FileSize(const std::string& path);
Result<void> RemoveFile(const std::string& path);

// The folder part of a path ("" when there is none); accepts '/' and '\\'.
std::string DirName(const std::string& path);
// Joins with the platform's separator.
std::string JoinPath(const std::string& dir, const std::string& name);

// The computer's host name, or "" when the system cannot tell.
std::string HostName();
// An environment variable, or "" when unset.
std::string GetEnv(const char* name);

}  // namespace base
