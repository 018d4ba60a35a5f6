// What the session needs of the host to inject input. The Windows host
// implements it with SendInput; tests use a recording double.
#pragma once

#include <cstdint>

#include "client/desktop.h"
#include "client/keymap.h"

namespace client {

class Injector {
public:
    virtual ~Injector() = default;
    virtual void Button(std::uint8_t button, bool down) = 0;
    virtual Desktop GetDesktop() = 0;
    virtual void Key(ScanKey key, bool down) = 0;
    virtual void MoveTo(const Desktop& desk, std::int32_t x, std::int32_t y) = 0;
    virtual void Wheel(std::int16_t dx, std::int16_t dy) = 0;
};

}  // namespace client
