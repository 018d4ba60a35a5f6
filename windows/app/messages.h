// The main window's class name and the program's own window messages, declared
// once: the window, onUI, a second start of the program and the end-to-end
// tests' probe all speak them.
#pragma once

#include <windows.h>

namespace app {

// A second start of the program finds the running window by this name.
inline constexpr wchar_t kWindowClass[] = L"QuorvaneClientWnd";

enum AppMessage : UINT {
    msgRefresh = WM_APP + 1,  // posted by notify: refresh from the newest status
    msgTray = WM_APP + 2,     // the tray icon's callback
    msgShow = WM_APP + 3,     // posted by a second start of the program: show the window
    msgRunOp = WM_APP + 4,    // sent by onUI: run the pending operation
    msgQuit = WM_APP + 5,     // posted by "quorvane -quit": end the orderly way
    msgAddresses = WM_APP + 6,  // posted by addressChanged: the machine's IP addresses changed
};

}  // namespace app
