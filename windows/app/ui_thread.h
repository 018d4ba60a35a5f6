// The one path by which other threads reach the window thread: the main
// window's handle, process-wide and atomic, and onUI, which runs an operation
// on the window thread and waits for it.
#pragma once

#include <windows.h>

#include <functional>

#include "base/error.h"

namespace app {

inline constexpr base::ErrorKind kWindowNotReady{"jendela belum siap"};

// The main window handle (uiHwnd): 0 whenever no window exists. The window
// stores it once created and clears it on WM_DESTROY; any thread may read it.
void setMainWindow(HWND hwnd);
HWND mainWindow();

// Runs op on the main window's thread and returns once it has run. Fails with
// "jendela belum siap" (and op never runs) when there is no window or the
// window thread did not take the operation. Called on the window thread
// itself, op runs at once. op must not wait for a thread that waits in onUI.
base::Result<void> onUI(const std::function<void()>& op);

// Takes the handed-over operation, if any, and runs it. The window thread
// calls it for msgRunOp and while the window is being destroyed.
void runPendingOp();

}  // namespace app
