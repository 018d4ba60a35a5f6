// "quorvane -quit": asks the running copy to end the orderly way and waits for
// its process to be gone, so that an installer can replace the program file.
#pragma once

#include <chrono>
#include <string_view>

#include "app/startup.h"

namespace app {

inline constexpr std::chrono::milliseconds kQuitWait{5000};

// True when no copy runs any more: none was running, or the running one (the
// holder of `mutexName`, found by its window of class `windowClass`) ended
// within `wait`. False when it still runs after `wait`.
bool quitRunningInstance(std::wstring_view mutexName = kInstanceMutex,
                         std::wstring_view windowClass = kWindowClass,
                         std::chrono::milliseconds wait = kQuitWait);

}  // namespace app
