// The Windows injector: reports the virtual desktop and turns the session's
// moves, buttons, wheel turns and keys into SendInput events.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/log.h"
#include "client/injector.h"

namespace app {

// dwExtraInfo of every injected event: "QUOR" read as a big-endian number.
inline constexpr ULONG_PTR kInjectTag = 0x51554F52;

// Whether the n-th failed SendInput call is logged: the first five, then every 500th.
constexpr bool logSendFailure(std::int32_t n) { return n <= 5 || n % 500 == 0; }

// The monitor rectangles in enumeration order (whole monitors, not work areas).
std::vector<client::Rect> enumMonitors();

class injector final : public client::Injector {
public:
    // The system call, replaceable so that tests can make it fail.
    using SendFn = std::function<UINT(UINT count, INPUT* events, int size)>;

    injector();
    explicit injector(SendFn send, base::Logf logf);

    client::Desktop GetDesktop() override;
    void MoveTo(const client::Desktop& desk, std::int32_t x, std::int32_t y) override;
    void Button(std::uint8_t button, bool down) override;
    void Wheel(std::int16_t dx, std::int16_t dy) override;
    void Key(client::ScanKey key, bool down) override;

    // Failed SendInput calls since start; never reset.
    std::int32_t failures() const { return fails_.load(); }

private:
    void mouse(DWORD flags, std::int32_t dx, std::int32_t dy, DWORD data);
    void sendInput(INPUT& event);

    std::atomic<std::int32_t> fails_{0};
    SendFn send_;
    base::Logf logf_;
};

}  // namespace app
