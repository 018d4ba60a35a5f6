// Start-up steps of the program: the log file, the single-instance check, DPI
// awareness and the common controls' visual styles.
#pragma once

#include <string>
#include <string_view>

#include "app/messages.h"
#include "base/error.h"

namespace app {

// From project() in the top CMakeLists.txt, like the file's version information.
inline constexpr std::string_view kVersion = QUORVANE_VERSION;
inline constexpr std::wstring_view kInstanceMutex = L"Local\\QuorvaneClient";
inline constexpr unsigned long long kLogRotateAbove = 2097152;  // bytes

// Points the process logger at "<folder>\quorvane.log" (created owner-only),
// after moving a log larger than 2 MiB to "quorvane.log.old". Lines also go to
// the standard error stream when the process has a usable one. When the file
// cannot be opened nothing changes and lines keep going to standard error.
void setupLog(const std::string& folder);
// Points the process logger back at standard error alone and closes the file.
void closeLog();

// Creates or opens the instance mutex, kept open until the process ends. When
// another instance owns it, or its mutex refuses this process access (a copy
// running at another privilege level), asks that instance's window (class
// `windowClass`) to show itself and returns true: this instance must exit.
bool anotherInstanceRunning(std::wstring_view mutexName = kInstanceMutex,
                            std::wstring_view windowClass = kWindowClass);

// Declares per-monitor DPI awareness with the best function the system offers.
void setDPIAware();

// The 387-byte manifest that asks for version 6 of the common controls.
std::string_view visualStylesManifest();

// Writes the manifest to `path` unless the file already holds exactly that
// text. Returns whether it wrote.
base::Result<bool> ensureManifest(const std::string& path);

// Writes "<folder>\visualstyles.manifest" when needed, activates it on this
// thread and initialises the common controls. Failures are logged; the
// controls then keep the classic look.
void enableVisualStyles(const std::string& folder);

}  // namespace app
